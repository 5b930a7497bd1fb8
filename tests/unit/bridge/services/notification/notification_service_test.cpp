/*
 * Runs the notification service with a posting callback that collects notifications instead of
 * showing them. Recorded builds the service and sends calls through its command table, and the
 * tests compare the JSON answer with what was posted, because a refused call must post nothing.
 * The last test covers the page script, a template whose placeholder is replaced by a platform
 * flag.
 */
#include "bridge/services/notification/notification_service.h"

#include <gtest/gtest.h>

#include <mutex>

#include "embedded/bootstrap_scripts.h"
#include "unit/bridge/recording_host.h"

namespace qos::bridge::notification {
namespace {

using bridge::testing::RecordingHost;

// The first value doubles as the title of a notification that is sent without one.
const NotificationSettings kSettings{"Quintara OS", "com.zarvelin.quintaraos"};

struct Recorded {
  std::vector<DesktopNotification> posted;
  // The callback captures `this`, so a Recorded has to stay where it was built: a copy's service
  // would still append to the `posted` of the original. `posted` is declared first so that it
  // exists before the service that refers to it.
  Service service = make_notification_service(
      kSettings, [this](DesktopNotification n) { posted.push_back(std::move(n)); });

  // Takes a Body and not a Json, so that tests can send raw bytes too.
  CommandResult call(const std::string& command, Body body) {
    RecordingHost host;
    CommandCall call({.service = "notification",
                      .command = command,
                      .body = std::move(body),
                      .headers = {},
                      .webview_label = "main",
                      .window_label = "main",
                      .scope = {}},
                     host);
    const Command* found = service.find(command);
    if (found == nullptr) return make_error("Command " + command + " not found");
    return found->run(call);
  }
};

std::string outcome(const CommandResult& r) { return r.ok() ? r.json().dump() : r.error().message; }

TEST(NotificationService, Declaration) {
  Recorded n;
  EXPECT_EQ(n.service.name, "notification");
  ASSERT_EQ(n.service.commands.size(), 3u);
  // This checks the declaration alone; call() invokes the command itself and involves no worker.
  for (const Command& c : n.service.commands) EXPECT_EQ(c.run_on, RunOn::kWorker) << c.name;
  // The thirteen other admitted commands are left to the bridge's "not found".
  for (const char* name : {"batch", "cancel", "show", "check_permissions", "get_active"})
    EXPECT_EQ(n.service.find(name), nullptr) << name;
}

// The commands read no argument, so even a bytes payload is answered. One answer is a boolean and
// the other a string, whose quotes come from dump().
TEST(NotificationService, PermissionIsAlwaysGranted) {
  Recorded n;
  EXPECT_EQ(outcome(n.call("is_permission_granted", Json::object())), "true");
  EXPECT_EQ(outcome(n.call("request_permission", Json::object())), "\"granted\"");
  EXPECT_EQ(outcome(n.call("request_permission", Bytes{1})), "\"granted\"");
  EXPECT_TRUE(n.posted.empty());
}

TEST(NotificationService, Notify) {
  struct Case {
    const char* name;
    Body body;
    std::string answer;
    std::optional<DesktopNotification> posted;
  };
  const std::string identity = kSettings.identity;
  // A missing title falls back to the product name and a missing body to empty text. An empty
  // sound ends up as nullopt, the same as no sound at all. An empty `posted` marks the cases that
  // are refused, where the answer is the error text in place of "null".
  const std::vector<Case> cases = {
      {"title and body", Json{{"options", {{"title", "Hello"}, {"body", "x"}}}}, "null",
       DesktopNotification{identity, "Hello", "x", std::nullopt}},
      {"empty options: product name, empty text", Json{{"options", Json::object()}}, "null",
       DesktopNotification{identity, "Quintara OS", "", std::nullopt}},
      {"sound", Json{{"options", {{"title", "t"}, {"sound", "Glass"}}}}, "null",
       DesktopNotification{identity, "t", "", "Glass"}},
      {"empty sound is silent", Json{{"options", {{"sound", ""}}}}, "null",
       DesktopNotification{identity, "Quintara OS", "", std::nullopt}},
      {"unknown member", Json{{"options", {{"title", "t"}, {"color", "red"}}}, {"otro", 1}}, "null",
       DesktopNotification{identity, "t", "", std::nullopt}},
      {"missing options", Json::object(),
       "invalid args `options` for command `notify`: command notify missing required key options",
       std::nullopt},
      {"id as text", Json{{"options", {{"id", "1"}}}},
       "invalid args `options` for command `notify`: member `id`: type must be number, but is "
       "string",
       std::nullopt},
      {"options not an object", Json{{"options", "Hello"}},
       "invalid args `options` for command `notify`: type must be object, but is string",
       std::nullopt},
      {"bytes payload", Bytes{1, 2},
       "invalid args `options` for command `notify`: command notify expected a value for key "
       "options but the IPC call used a bytes payload",
       std::nullopt},
  };
  for (const Case& c : cases) {
    Recorded n;
    EXPECT_EQ(outcome(n.call("notify", c.body)), c.answer) << c.name;
    // Has to be an ASSERT, since the checks below index the first element.
    ASSERT_EQ(n.posted.size(), c.posted ? 1u : 0u) << c.name;
    if (!c.posted) continue;
    EXPECT_EQ(n.posted[0].identity, c.posted->identity) << c.name;
    EXPECT_EQ(n.posted[0].title, c.posted->title) << c.name;
    EXPECT_EQ(n.posted[0].body, c.posted->body) << c.name;
    EXPECT_EQ(n.posted[0].sound, c.posted->sound) << c.name;
  }
}

TEST(NotificationService, PageScriptCarriesThePlatformFlag) {
  const std::string_view placeholder = "__TEMPLATE_windows__";
  const std::string_view tmpl = js::kNotificationService;
  // Equal first and last positions mean at most one occurrence, but both would be npos if the
  // placeholder were absent, so the next line rules that out. The expected text below is cut
  // around a single occurrence and depends on this.
  ASSERT_EQ(tmpl.find(placeholder), tmpl.rfind(placeholder));
  ASSERT_NE(tmpl.find(placeholder), std::string_view::npos);
  for (bool windows : {false, true}) {
    const std::string script = notification_page_script(windows);
    EXPECT_EQ(script.find(placeholder), std::string::npos);
    const std::string expected =
        std::string(tmpl.substr(0, tmpl.find(placeholder))) + (windows ? "true" : "false") +
        std::string(tmpl.substr(tmpl.find(placeholder) + placeholder.size()));
    EXPECT_EQ(script, expected);
  }
  Recorded n;
  // The service carries the variant with the flag set to false.
  EXPECT_EQ(n.service.page_script, notification_page_script(false));
}

}  // namespace
}  // namespace qos::bridge::notification
