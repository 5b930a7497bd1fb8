/*
 * Drives the event commands as a page would and reads the outcome from the scripts that
 * RecordingHost stores. EventHub keeps the listeners, and the service built on it parses the
 * command bodies. Registering, emitting and unlistening each produce script calls that refer to a
 * listener by id. An emit makes one script per webview and origin with a matching listener, and
 * none if nobody listens. Registration leaves a script too, so tests clear host.scripts before
 * they count deliveries.
 */
#include "bridge/services/event/event_service.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "unit/bridge/recording_host.h"

namespace qos::bridge {
namespace {

using testing::RecordingHost;

class EventServiceTest : public ::testing::Test {
 protected:
  // Webview and origin are parameters because delivery depends on both: another label plays a
  // second webview, another origin plays a page that has moved to a different site.
  CommandResult run(std::string_view command, Json body, std::string webview = "main",
                    std::string origin = "https://panel.test") {
    const Command* c = service.find(command);
    EXPECT_NE(c, nullptr) << command;
    CommandCall call({.service = "event",
                      .command = std::string(command),
                      .body = std::move(body),
                      .headers = {},
                      .webview_label = std::move(webview),
                      .window_label = "main",
                      .scope = {},
                      .origin = std::move(origin)},
                     host);
    return c->run(call);
  }

  // Returns the id that the hub assigned, or 0 after reporting a failure. `handler` is a different
  // number: it is the page's own callback, which the hub passes back in the registration script.
  std::uint32_t listen(std::string event, Json target = Json{{"kind", "Any"}},
                       std::uint32_t handler = 7, std::string webview = "main",
                       std::string origin = "https://panel.test") {
    CommandResult r =
        run("listen", Json{{"event", event}, {"target", target}, {"handler", handler}}, webview,
            origin);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.json().get<std::uint32_t>() : 0;
  }

  std::vector<std::string> scripts_for(std::string_view webview) {
    std::vector<std::string> out;
    for (auto& [label, script] : host.scripts)
      if (label == webview) out.push_back(script);
    return out;
  }

  RecordingHost host;
  // Declaration order matters here: members are initialized from top to bottom, the hub is built
  // on the host and the service on the hub.
  EventHub hub{host};
  Service service = make_event_service(hub);
};

TEST_F(EventServiceTest, EventNamesAreValidated) {
  const std::string reason =
      "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  struct Case {
    std::string name;
    bool valid;
  };
  // Letters and digits are judged by Unicode, not by ASCII, so "año" and "事件1" pass. The empty
  // name has no character to object to and is valid. "\xff\xfe" is not well-formed UTF-8 and is
  // refused.
  const std::vector<Case> cases = {
      {"", true},          {"quintara://drag-drop", true}, {"a_b-c/d:e", true}, {"año", true},
      {"事件1", true},     {"has space", false},           {"dot.name", false}, {"star*", false},
      {"\xff\xfe", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_event_name(c.name), c.valid) << c.name;
    // One body serves both commands, so they are held to the same rule. For emit the extra
    // `target` and `handler` keys are ignored.
    for (std::string_view command : {"listen", "emit"}) {
      CommandResult r =
          run(command, Json{{"event", c.name}, {"target", {{"kind", "Any"}}}, {"handler", 1}});
      if (c.valid) {
        EXPECT_TRUE(r.ok()) << c.name;
      } else {
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message,
                  "invalid args `event` for command `" + std::string(command) + "`: " + reason);
      }
    }
  }
}

TEST_F(EventServiceTest, TwoListenersGetTheirOwnIdsAndOneEmitReachesBoth) {
  std::uint32_t a = listen("tick", Json{{"kind", "Any"}}, 11);
  std::uint32_t b = listen("tick", Json{{"kind", "Any"}}, 12);
  EXPECT_NE(a, b);
  ASSERT_EQ(host.scripts.size(), 2u);
  // The trailing 11 is the page's handler, while the number after the name is the listener id that
  // later dispatches and unlisten use.
  EXPECT_EQ(host.scripts[0].second, "window.__QUINTARA_BRIDGE__._registerListener(\"tick\"," +
                                        std::to_string(a) + ",{\"kind\":\"Any\"},11)");

  host.scripts.clear();
  ASSERT_TRUE(run("emit", Json{{"event", "tick"}, {"payload", {{"n", 1}}}}).ok());
  // Both listeners share webview and origin, so a single script carries the payload once and lists
  // both ids in the order of registration.
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_EQ(
      host.scripts[0].second,
      "window.__QUINTARA_BRIDGE__._dispatchEvent({\"event\":\"tick\",\"payload\":{\"n\":1}},[" +
          std::to_string(a) + "," + std::to_string(b) + "])");

  host.scripts.clear();
  ASSERT_TRUE(run("emit", Json{{"event", "tock"}}).ok());
  EXPECT_TRUE(host.scripts.empty()) << "no listener, no script";
}

// An omitted payload is spelled out as null, so the dispatched object has the same keys with or
// without one.
TEST_F(EventServiceTest, EmitWithoutPayloadSendsNull) {
  listen("e");
  host.scripts.clear();
  ASSERT_TRUE(run("emit", Json{{"event", "e"}}).ok());
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_NE(host.scripts[0].second.find("\"payload\":null"), std::string::npos);
}

// Of four listeners three match the target window "main": the `Any` one, the `Window` one with
// that label and the `AnyLabel` one with that label. The listener for "other" has the right kind
// but the wrong label. Its id is not kept, because the bracketed list in the check leaves no room
// for a fourth.
TEST_F(EventServiceTest, EmitToReachesAnyAndMatchingTargetsOnly) {
  std::uint32_t any = listen("e", Json{{"kind", "Any"}});
  std::uint32_t main_window = listen("e", Json{{"kind", "Window"}, {"label", "main"}});
  listen("e", Json{{"kind", "Window"}, {"label", "other"}});
  std::uint32_t label = listen("e", Json{{"kind", "AnyLabel"}, {"label", "main"}});
  host.scripts.clear();
  ASSERT_TRUE(
      run("emit_to", Json{{"target", {{"kind", "Window"}, {"label", "main"}}}, {"event", "e"}})
          .ok());
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_NE(
      host.scripts[0].second.find("[" + std::to_string(any) + "," + std::to_string(main_window) +
                                  "," + std::to_string(label) + "]"),
      std::string::npos)
      << host.scripts[0].second;
}

TEST_F(EventServiceTest, DeliveryIsPerWebview) {
  std::uint32_t a = listen("e", Json{{"kind", "Any"}}, 1, "main");
  std::uint32_t b = listen("e", Json{{"kind", "Any"}}, 2, "side");
  host.scripts.clear();
  hub.emit("e", 5, nullptr);
  ASSERT_EQ(scripts_for("main").size(), 1u);
  ASSERT_EQ(scripts_for("side").size(), 1u);
  // The brackets are part of the search text, so a list naming the other webview's listener as
  // well, such as `[1,2]`, would not match `[1]`.
  EXPECT_NE(scripts_for("main")[0].find("[" + std::to_string(a) + "]"), std::string::npos);
  EXPECT_NE(scripts_for("side")[0].find("[" + std::to_string(b) + "]"), std::string::npos);
}

TEST_F(EventServiceTest, EachDeliveryNamesOnlyListenersOfTheOriginItIsMeantFor) {
  // The panel listened, then its webview went to another site, which listened too.
  std::uint32_t panel = listen("e", Json{{"kind", "Any"}}, 1, "main", "https://panel.test");
  std::uint32_t other = listen("e", Json{{"kind", "Any"}}, 2, "main", "https://other.test");
  EXPECT_EQ(host.origins, (std::vector<std::string>{"https://panel.test", "https://other.test"}))
      << "each registration is meant for its own origin";
  host.scripts.clear();
  // Scripts and origins are paired by index below, so both have to be cleared; leftover
  // registration origins would shift the pairs.
  host.origins.clear();
  hub.emit("e", 5, nullptr);
  ASSERT_EQ(host.scripts.size(), 2u);
  // Keying by origin keeps the checks independent of which of the two deliveries is sent first.
  std::map<std::string, std::string> by_origin;
  for (std::size_t i = 0; i < host.scripts.size(); ++i)
    by_origin[host.origins[i]] = host.scripts[i].second;
  EXPECT_NE(by_origin["https://panel.test"].find("[" + std::to_string(panel) + "]"),
            std::string::npos);
  EXPECT_NE(by_origin["https://other.test"].find("[" + std::to_string(other) + "]"),
            std::string::npos);
}

// Both sides have to forget the listener: the hub's count falls to 0, and a script tells the page
// to drop its callback. The later emit then finds no listener and sends nothing.
TEST_F(EventServiceTest, UnlistenRemovesNativeRecordAndPageListener) {
  std::uint32_t id = listen("e");
  EXPECT_EQ(hub.page_listener_count(), 1u);
  host.scripts.clear();
  ASSERT_TRUE(run("unlisten", Json{{"event", "e"}, {"eventId", id}}).ok());
  EXPECT_EQ(hub.page_listener_count(), 0u);
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_EQ(host.scripts[0].second,
            "window.__QUINTARA_EVENTS__.unregisterListener(\"e\"," + std::to_string(id) + ")");
  host.scripts.clear();
  hub.emit("e", nullptr, nullptr);
  EXPECT_TRUE(host.scripts.empty());
}

TEST_F(EventServiceTest, ArgumentErrors) {
  struct Case {
    std::string command;
    Json body;
    std::string expected;
  };
  // Each body breaks a single argument, so the expected text does not depend on the order in which
  // arguments are read. A missing key, a wrong type and an unknown variant share the prefix that
  // names the argument and the command.
  const std::vector<Case> cases = {
      {"listen", Json{{"event", "e"}, {"handler", 1}},
       "invalid args `target` for command `listen`: command listen missing required key target"},
      {"listen", Json{{"event", "e"}, {"target", {{"kind", "Nope"}}}, {"handler", 1}},
       "invalid args `target` for command `listen`: unknown variant `Nope`, expected one of `Any`, "
       "`AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`"},
      {"listen", Json{{"event", "e"}, {"target", {{"kind", "Any"}}}, {"handler", "x"}},
       "invalid args `handler` for command `listen`: type must be number, but is string"},
      {"unlisten", Json{{"event", "e"}},
       "invalid args `eventId` for command `unlisten`: command unlisten missing required key "
       "eventId"},
      {"emit", Json::object(),
       "invalid args `event` for command `emit`: command emit missing required key event"},
  };
  for (const Case& c : cases) {
    CommandResult r = run(c.command, c.body);
    ASSERT_FALSE(r.ok()) << c.body.dump();
    EXPECT_EQ(r.error().message, c.expected);
  }
}

// Native callbacks and page listeners draw their ids from one counter, so a number cannot stand
// for one of each. The native side receives the payload as JSON, without a script.
TEST_F(EventServiceTest, NativeListenersShareTheIdCounter) {
  std::vector<Json> got;
  std::uint32_t native =
      hub.listen_native("quintara://drag-drop", [&](const Json& p) { got.push_back(p); });
  std::uint32_t page = listen("quintara://drag-drop");
  EXPECT_NE(native, page);
  hub.emit("quintara://drag-drop", Json{{"paths", {"/tmp/a"}}}, nullptr);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["paths"][0], "/tmp/a");
  hub.unlisten_native(native);
  // The page listener is still registered here, so the unchanged count shows that just the native
  // callback was removed.
  hub.emit("quintara://drag-drop", nullptr, nullptr);
  EXPECT_EQ(got.size(), 1u);
}

}  // namespace
}  // namespace qos::bridge
