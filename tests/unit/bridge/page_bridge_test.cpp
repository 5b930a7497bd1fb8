/*
 * Drives a PageBridge through its ways in: direct dispatch, handler messages, scheme requests,
 * channel deliveries and script evaluation. The fixture joins the bridge to a main thread turned
 * by hand, a grant double that records page origins, and a few small services. The helper call
 * builds a well-formed call for tests to alter, and run dispatches it and turns the main thread
 * until an answer arrives. Work posted to the main thread stays queued until run_main, which lets
 * tests tell what happens at once from what is deferred.
 */
#include "bridge/page_bridge.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>

#include "unit/bridge/fake_platform.h"

namespace qos::bridge {
namespace {

using testing::FakePlatform;

constexpr std::string_view kKey = "0123456789abcdefghij";
// Written without a trailing slash because it serves both as the prefix of admitted page addresses
// and as the origin handed over with scripts and channel messages.
constexpr std::string_view kPanel = "https://panel.test";

// A script the bridge evaluates for a document of the panel's origin only.
std::string in_panel(std::string_view script) {
  // The origin is compared in the page when the script runs, so a script that arrives after the
  // page has moved to another origin does nothing. The text must match the bridge's wrapper
  // character for character.
  return "if (window.location.origin === \"https://panel.test\") { " + std::string(script) + " }";
}

// Admits every command in `allowed` from the panel's origin or a local page.
struct GrantDouble {
  std::set<std::string, std::less<>> allowed;
  std::vector<PageOrigin> seen;
  ScopeEntries scope{{Json{{"url", "https://*"}}}, {}};

  GrantCheck check() {
    // Captures this, so the check sees later changes to allowed, and the double must stay in place
    // and outlive the bridge that holds the check.
    return [this](std::string_view command, std::string_view, std::string_view window,
                  std::string_view, const PageOrigin& origin) -> std::optional<ScopeEntries> {
      // Recorded before the decision, so refused calls are seen too.
      seen.push_back(origin);
      bool from_panel = origin.local || origin.url.starts_with(kPanel);
      if (!allowed.contains(command) || !from_panel || window != "main") return std::nullopt;
      return scope;
    };
  }
};

struct Recorded {
  // Counts answers, so that none, one and too many can be told apart; last keeps the latest.
  int count = 0;
  Answer last;
};

class PageBridgeTest : public ::testing::Test {
 protected:
  PageBridgeTest()
      : bridge(platform, grants.check(), BridgeOptions{.invoke_key = std::string(kKey)}) {
    // The check was handed to the bridge before this list is filled, which works because it reads
    // the list through the double. Some names have no command behind them, such as open_path,
    // batch and tray's new, so that tests reach the lookups after the grant check.
    grants.allowed = {"plugin:opener|open_url",    "plugin:opener|open_path",
                      "plugin:notification|batch", "plugin:tray|new",
                      "plugin:test|echo",          "plugin:test|main",
                      "plugin:test|throws",        "plugin:test|stream",
                      "plugin:test|scope",         "plugin:test|slow"};
    Service opener{.name = "opener", .page_script = {}, .commands = {}, .setup = {}};
    // Built without a declaration, so a missing url is reported by the handler's own read of the
    // argument.
    opener.commands = {{"open_url", RunOn::kWorker, [](const CommandCall& call) -> CommandResult {
                          QOS_TRY_ASSIGN(std::string url, call.arg<std::string>("url"));
                          return nullptr;
                        }}};
    bridge.register_service(std::move(opener));
    bridge.register_service(Service{
        .name = "notification", .page_script = "notification script", .commands = {}, .setup = {}});
    Service test{.name = "test", .page_script = {}, .commands = {}, .setup = {}};
    test.commands = {
        {"echo", RunOn::kWorker,
         [](const CommandCall& call) -> CommandResult {
           // Gives the body back in the form it came in, so tests can see that bytes are not
           // turned into JSON.
           if (const Bytes* bytes = std::get_if<Bytes>(&call.body())) return *bytes;
           return std::get<Json>(call.body());
         }},
        {"main", RunOn::kMainThread, [](const CommandCall&) -> CommandResult { return "main"; }},
        {"throws", RunOn::kWorker,
         [](const CommandCall&) -> CommandResult { throw std::runtime_error("boom"); }},
        {"scope", RunOn::kMainThread,
         [](const CommandCall& call) -> CommandResult { return Json(call.scope().allowed); }},
        {"slow", RunOn::kSlowWorker,
         [this](const CommandCall&) -> CommandResult {
           // The count is raised under the lock that the waiting test uses, and the wait releases
           // that lock, so several slow calls can be inside at once. Each then holds its pool
           // thread until open_gate.
           std::unique_lock lock(gate_mutex);
           ++slow_started;
           gate_changed.notify_all();
           gate_changed.wait(lock, [this] { return gate_open; });
           return "slow";
         }},
    };
    bridge.register_service(std::move(test));
  }

  BridgeCall call(std::string command, Body body = Json::object(),
                  std::string page = "https://panel.test/app?x=1#y") {
    return BridgeCall{.command = std::move(command),
                      .callback = 1,
                      .error = 2,
                      .body = std::move(body),
                      .headers = {},
                      .invoke_key = std::string(kKey),
                      .page_url = std::move(page),
                      .webview_label = "main",
                      .window_label = "main"};
  }

  // Dispatches and turns the main thread until the answer is in.
  Recorded run(BridgeCall c) {
    auto recorded = std::make_shared<Recorded>();
    bridge.dispatch(std::move(c), [recorded](Answer a) {
      recorded->count++;
      recorded->last = std::move(a);
    });
    // Answers from workers are posted to the main thread, so this loop has to run those tasks. It
    // ends after 500 rounds of 2 ms sleeps, about a second or more.
    for (int i = 0; i < 500 && recorded->count == 0; ++i) {
      platform.run_main();
      if (recorded->count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    platform.run_main();
    return *recorded;
  }

  static std::string failure_text(const Recorded& r) {
    // An answer that is missing, repeated or successful becomes a text that no expected failure
    // equals, which also keeps the variant access below off a successful value.
    if (r.count != 1 || r.last.ok) return "<not one failure>";
    return std::get<Json>(r.last.value).get<std::string>();
  }

  // A failed check must not leave slow calls waiting for the pools' joins.
  ~PageBridgeTest() override { open_gate(); }

  // Slow calls wait here until the gate opens; declared before the bridge,
  // whose pools join the waiting threads.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool gate_open = false;
  int slow_started = 0;

  void open_gate() {
    std::lock_guard lock(gate_mutex);
    // Changed under the lock so that a slow call cannot miss it between testing the gate and going
    // to sleep. Opening twice, in a test and again in the destructor, changes nothing.
    gate_open = true;
    gate_changed.notify_all();
  }

  FakePlatform platform;
  GrantDouble grants;
  // Declared last and so destroyed first, while the platform and the grant double it refers to
  // still exist. The fixture's destructor body has opened the gate by then, so its threads can be
  // joined.
  PageBridge bridge;
};

TEST_F(PageBridgeTest, FailureTextsOfTheDispatchTable) {
  struct Case {
    std::string command;
    Json body;
    std::string expected;
  };
  // The rows follow a call through its stages: the grant check, the service, the command, the
  // handler. A refusal by the grant check names the full command, while later texts use the short
  // name. Opener with a capital letter is a different name, and foo, which has no plugin prefix,
  // is reported as not found without the grant text. An exception thrown on a worker becomes the
  // failure text.
  const std::vector<Case> cases = {
      {"plugin:opener|set_size", Json::object(),
       "Command plugin:opener|set_size not allowed by ACL"},
      {"plugin:webview|print", Json::object(), "Command plugin:webview|print not allowed by ACL"},
      {"plugin:Opener|open_url", Json::object(),
       "Command plugin:Opener|open_url not allowed by ACL"},
      {"plugin:tray|new", Json::object(), "plugin tray not found"},
      {"plugin:notification|batch", Json::object(), "Command batch not found"},
      {"plugin:opener|open_path", Json::object(), "Command open_path not found"},
      {"foo", Json::object(), "Command foo not found"},
      {"plugin:opener|open_url", Json::object(),
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"plugin:test|throws", Json::object(), "boom"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure_text(run(call(c.command, c.body))), c.expected) << c.command;
}

TEST_F(PageBridgeTest, AdmittedCallsAnswerWithTheirValue) {
  Recorded extra = run(call("plugin:opener|open_url", Json{{"url", "https://x/"}, {"extra", 1}}));
  ASSERT_EQ(extra.count, 1);
  EXPECT_TRUE(extra.last.ok);
  EXPECT_TRUE(std::get<Json>(extra.last.value).is_null());

  Recorded bytes = run(call("plugin:test|echo", Bytes{1, 2, 3}));
  ASSERT_TRUE(bytes.last.ok);
  EXPECT_EQ(std::get<Bytes>(bytes.last.value), (Bytes{1, 2, 3}));

  Recorded scope = run(call("plugin:test|scope"));
  EXPECT_EQ(std::get<Json>(scope.last.value), Json::array({Json{{"url", "https://*"}}}));
}

TEST_F(PageBridgeTest, MainThreadCommandsAnswerBeforeDispatchReturns) {
  int answers = 0;
  // The callback may refer to a local here because it has run by the time dispatch returns;
  // run_main is not called at all.
  bridge.dispatch(call("plugin:test|main"), [&](Answer a) {
    ++answers;
    EXPECT_EQ(std::get<Json>(a.value), "main");
  });
  EXPECT_EQ(answers, 1);
}

TEST_F(PageBridgeTest, WorkerAnswersArriveOnTheMainThread) {
  int answers = 0;
  bridge.dispatch(call("plugin:test|echo", Json{{"a", 1}}), [&](Answer) { ++answers; });
  // Leaves the worker time to finish and post its answer. With the main thread not turned, the
  // count must still be zero.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answers, 0) << "answered outside the main thread";
  for (int i = 0; i < 200 && answers == 0; ++i) {
    platform.run_main();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(answers, 1);
}

TEST_F(PageBridgeTest, OriginClassIsEstablishedFromThePageAddress) {
  struct Case {
    std::string page;
    bool local;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"https://panel.test/", false, true},
      {"quintara://localhost/index.html", true, true},
      {"https://other.test/", false, false},
      {"http://panel.test/", false, false},
  };
  for (const Case& c : cases) {
    // Cleared so that a size of one means the grant check was asked exactly once for this page.
    grants.seen.clear();
    Recorded r = run(call("plugin:test|main", Json::object(), c.page));
    ASSERT_EQ(grants.seen.size(), 1u) << c.page;
    EXPECT_EQ(grants.seen[0].local, c.local) << c.page;
    EXPECT_EQ(grants.seen[0].url, c.page);
    EXPECT_EQ(r.last.ok, c.admitted) << c.page;
  }
}

TEST_F(PageBridgeTest, WrongInvokeKeyGetsNoAnswerAndOneLineWithoutKeys) {
  // One key of the right length with its last character changed, an empty one, and the right key
  // with a character added.
  for (std::string key :
       {std::string("0123456789abcdefghiX"), std::string(), std::string(kKey) + "x"}) {
    BridgeCall c = call("plugin:test|main");
    c.invoke_key = key;
    int answers = 0;
    ::testing::internal::CaptureStderr();
    bridge.dispatch(c, [&](Answer) { ++answers; });
    platform.run_main();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.find(kKey), std::string::npos);
    // Searching for an empty string finds it at position zero, so the empty key has to be left out
    // here.
    if (!key.empty()) {
      EXPECT_EQ(err.find(key), std::string::npos);
    }
  }
}

TEST_F(PageBridgeTest, ChannelMessagesInlineBelowTheLimitsAndFetchedAbove) {
  struct Case {
    Body message;
    bool inline_expected;
  };
  // A JSON string of n characters serializes to n + 2 bytes.
  const std::vector<Case> cases = {
      {Json(std::string(8189, 'a')), true},
      {Json(std::string(8190, 'a')), false},
      {Bytes(1023, 7), true},
      {Bytes(1024, 7), false},
  };
  for (const Case& c : cases) {
    platform.scripts.clear();
    bridge.deliver_channel_message("main", kPanel, 42, 3, c.message, 0);
    platform.run_main();
    ASSERT_EQ(platform.scripts.size(), 1u);
    const std::string& script = platform.scripts[0].second;
    bool fetched = script.find("_channelFetch(") != std::string::npos;
    EXPECT_EQ(!fetched, c.inline_expected) << script.substr(0, 80);
    if (!fetched) continue;
    // `_channelFetch(42,3,<id>,<isJson>)`
    std::string args = script.substr(script.find("_channelFetch(") + 14);
    // After the opening bracket the text begins with "42,3,", so the id starts at index 5 and runs
    // to the next comma. The offset holds for these two numbers.
    std::string id = args.substr(5, args.find(',', 5) - 5);
    // Neither this page nor this command is admitted by the grant double, so success means that
    // the grant check does not decide here.
    BridgeCall fetch = call("plugin:__channel__|fetch", Json(nullptr), "https://elsewhere.test/");
    fetch.headers["x-quintara-channel-id"] = id;
    Recorded first = run(fetch);
    ASSERT_TRUE(first.last.ok) << "the fetch command needs no grant";
    const Bytes& got = std::get<Bytes>(first.last.value);
    if (const Json* json = std::get_if<Json>(&c.message)) {
      EXPECT_EQ(std::string(got.begin(), got.end()), json->dump());
    } else {
      EXPECT_EQ(got, std::get<Bytes>(c.message));
    }
    EXPECT_EQ(failure_text(run(fetch)), "data not found") << "fetched data is removed";
  }
}

TEST_F(PageBridgeTest, LargeChannelMessagesGoWithTheDocumentThatPassedTheChannel) {
  // Stored for document 0 of `main`, never fetched.
  bridge.deliver_channel_message("main", kPanel, 42, 0, Bytes(4096, 1), 0);
  bridge.deliver_channel_message("other", kPanel, 43, 0, Bytes(4096, 1), 0);
  platform.run_main();
  EXPECT_EQ(bridge.stored_channel_messages(), 2u);
  // Moves main from document 0 to document 1 and drops what was stored for document 0; other is
  // untouched.
  bridge.document_changed("main");
  EXPECT_EQ(bridge.stored_channel_messages(), 1u) << "only the webview whose document went";
  // A message for the old document that comes after it went is not kept
  // (and no page is asked to fetch it).
  platform.scripts.clear();
  bridge.deliver_channel_message("main", kPanel, 42, 1, Bytes(4096, 1), 0);
  platform.run_main();
  EXPECT_EQ(bridge.stored_channel_messages(), 1u);
  EXPECT_TRUE(platform.scripts.empty());
  // The new document's own messages are kept as before.
  bridge.deliver_channel_message("main", kPanel, 44, 0, Bytes(4096, 1), 1);
  EXPECT_EQ(bridge.stored_channel_messages(), 2u);
}

TEST_F(PageBridgeTest, AChannelCarriesTheDocumentOfItsCall) {
  // Brings main to document 2. A channel that kept the number 0 would have its message dropped as
  // belonging to an old document, and the count below would be 0.
  bridge.document_changed("main");
  bridge.document_changed("main");
  Service stream{.name = "test2", .page_script = {}, .commands = {}, .setup = {}};
  stream.commands = {{"stream", RunOn::kMainThread, [](const CommandCall& call) -> CommandResult {
                        QOS_TRY_ASSIGN(Channel channel, call.channel_arg("onEvent"));
                        channel.send(Bytes(4096, 9));
                        return nullptr;
                      }}};
  bridge.register_service(std::move(stream));
  grants.allowed.insert("plugin:test2|stream");
  std::string message = Json{{"invokeKey", kKey},
                             {"callback", 1},
                             {"error", 2},
                             {"cmd", "plugin:test2|stream"},
                             {"json", R"({"onEvent":"__CHANNEL__:5"})"}}
                            .dump();
  bridge.receive_message(message, CallerFacts{"https://panel.test/", "main", "main"});
  platform.run_main();
  EXPECT_EQ(bridge.stored_channel_messages(), 1u);
  bridge.document_changed("main");
  EXPECT_EQ(bridge.stored_channel_messages(), 0u);
}

TEST_F(PageBridgeTest, HandlerMessagesAreAnsweredByScript) {
  const CallerFacts caller{"https://panel.test/", "main", "main"};
  auto message = [](Json changes) {
    Json m = {{"invokeKey", kKey},
              {"callback", 7},
              {"error", 8},
              {"cmd", "plugin:test|main"},
              {"json", "{}"}};
    // Overwrites single fields of a valid message, so a test case names just what differs.
    m.update(changes);
    return m.dump();
  };
  platform.scripts.clear();
  bridge.receive_message(message(Json::object()), caller);
  platform.run_main();
  ASSERT_EQ(platform.scripts.size(), 1u);
  EXPECT_EQ(platform.scripts[0].second,
            in_panel("window.__QUINTARA_BRIDGE__.runCallback(7,\"main\")"));

  platform.scripts.clear();
  // The ids are readable though the command is not, so the failure goes to the error callback 8.
  // With no command name to show, the text has an empty one.
  bridge.receive_message(message({{"cmd", 5}}), caller);
  platform.run_main();
  ASSERT_EQ(platform.scripts.size(), 1u);
  EXPECT_EQ(
      platform.scripts[0].second,
      in_panel("window.__QUINTARA_BRIDGE__.runCallback(8,\"invalid args `cmd` for command ``: "
               "type must be string, but is number\")"));

  // Nothing at all for a wrong key (one line) or a missing callback (silent).
  platform.scripts.clear();
  ::testing::internal::CaptureStderr();
  // This message has no key and gives the one line on stderr. The next has the right key but no
  // usable callback id, so there is nowhere to send an answer.
  bridge.receive_message(R"({"cmd":5})", caller);
  bridge.receive_message(message({{"callback", "x"}}), caller);
  platform.run_main();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(platform.scripts.empty());
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(PageBridgeTest, SchemeRequestsHaveTheirFates) {
  const CallerFacts caller{"https://panel.test/", "main", "main"};
  SchemeRequest request;
  request.method = "POST";
  request.path = "/plugin:test%7Cmain";
  request.headers = {{"X-Quintara-Invoke-Key", std::string(kKey)},
                     {"X-Quintara-Callback", "1"},
                     {"X-Quintara-Error", "2"},
                     {"Origin", "https://panel.test"}};
  std::vector<Answer> answers;
  auto respond = [&](Answer a) { answers.push_back(std::move(a)); };
  using Fate = PageBridge::RequestFate;
  // No run_main is needed: the command runs on the main thread and has answered when
  // receive_request returns.
  EXPECT_EQ(bridge.receive_request(request, caller, respond), Fate::kAnswered);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(std::get<Json>(answers[0].value), "main");

  SchemeRequest bad_body = request;
  bad_body.body = {'{'};
  // A body that is not valid JSON still counts as answered: the fate tells that respond was
  // called, not that the command succeeded.
  EXPECT_EQ(bridge.receive_request(bad_body, caller, respond), Fate::kAnswered);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[1].ok);

  SchemeRequest preflight = request;
  preflight.method = "OPTIONS";
  EXPECT_EQ(bridge.receive_request(preflight, caller, respond), Fate::kPreflight);
  SchemeRequest no_ids = request;
  // The headers are removed by position: index 1 is the callback id, and index 0, in the next
  // case, the key. Reordering the list above would change what is tested.
  no_ids.headers.erase(no_ids.headers.begin() + 1);
  EXPECT_EQ(bridge.receive_request(no_ids, caller, respond), Fate::kRejected);
  SchemeRequest keyless = request;
  keyless.headers.erase(keyless.headers.begin());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(bridge.receive_request(keyless, caller, respond), Fate::kRejected);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answers.size(), 2u);
}

TEST_F(PageBridgeTest, ChannelFetchFailures) {
  struct Case {
    std::optional<std::string> header;
    std::string expected;
  };
  // An id must be digits throughout: a trailing letter or a minus sign gives the same text as a
  // missing header. 999 is well-formed but names no stored message.
  const std::vector<Case> cases = {
      {std::nullopt, "missing channel id header"},
      {"", "missing channel id header"},
      {"12a", "missing channel id header"},
      {"-1", "missing channel id header"},
      {"999", "data not found"},
  };
  for (const Case& c : cases) {
    BridgeCall fetch = call("plugin:__channel__|fetch", Json(nullptr));
    if (c.header) fetch.headers["X-Quintara-Channel-Id"] = *c.header;
    EXPECT_EQ(failure_text(run(fetch)), c.expected) << c.header.value_or("<none>");
  }
}

TEST_F(PageBridgeTest, BootstrapScriptsInOrderWithKeyAndLabels) {
  std::vector<std::string> scripts = bridge.bootstrap_scripts("main", "view");
  // Four scripts of the bridge's own and then the notification service's; the services with an
  // empty page script add none.
  ASSERT_EQ(scripts.size(), 5u);
  EXPECT_NE(scripts[0].find("__QUINTARA_SHELL__"), std::string::npos);
  EXPECT_NE(scripts[1].find("const invokeKey = \"" + std::string(kKey) + "\""), std::string::npos);
  EXPECT_EQ(scripts[1].find("__QUINTARA_INVOKE_KEY__"), std::string::npos);
  EXPECT_NE(scripts[2].find("label: \"main\""), std::string::npos);
  EXPECT_NE(scripts[2].find("label: \"view\""), std::string::npos);
  EXPECT_NE(scripts[3].find("if (false) Object.freeze"), std::string::npos);
  EXPECT_EQ(scripts[4], "notification script");
  for (std::size_t i = 0; i < scripts.size(); ++i)
    if (i != 1) {
      EXPECT_EQ(scripts[i].find(kKey), std::string::npos) << i;
    }
}

TEST_F(PageBridgeTest, SetupGetsTheServiceEntryAndStopsAtAFailure) {
  std::vector<Json> seen;
  bridge.register_service(Service{
      .name = "a", .page_script = {}, .commands = {}, .setup = [&](const Json& s) -> Result<void> {
        seen.push_back(s);
        return success();
      }});
  bridge.register_service(Service{
      .name = "b", .page_script = {}, .commands = {}, .setup = [&](const Json& s) -> Result<void> {
        seen.push_back(s);
        return make_error("bad settings");
      }});
  // The settings have an entry for a but none for b, so b is set up with a null value. The name of
  // the failing service is put before its error text.
  Result<void> done = bridge.setup_services(Json{{"a", {{"x", 1}}}});
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message, "b: bad settings");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (Json{{"x", 1}}));
  EXPECT_TRUE(seen[1].is_null());
}

TEST_F(PageBridgeTest, QuickCommandsAnswerWhileSlowOnesHoldTheirThreads) {
  // More stuck slow calls than the quick pool has threads.
  constexpr int kStuck = 6;
  int slow_answers = 0;
  for (int i = 0; i < kStuck; ++i)
    bridge.dispatch(call("plugin:test|slow"), [&](Answer) { ++slow_answers; });
  {
    // Waits until six handlers are inside their wait at the same time, so the slow pool must give
    // each its own thread. Without this, the quick commands might run before the threads are held.
    std::unique_lock lock(gate_mutex);
    ASSERT_TRUE(gate_changed.wait_for(lock, std::chrono::seconds(10),
                                      [this] { return slow_started == kStuck; }))
        << "slow calls did not all start: " << slow_started;
  }
  for (const char* quick : {"plugin:test|echo", "plugin:opener|open_url"}) {
    Recorded r = run(call(quick, Json{{"url", "https://x/"}}));
    EXPECT_EQ(r.count, 1) << quick;
    EXPECT_TRUE(r.last.ok) << quick;
  }
  EXPECT_EQ(slow_answers, 0);
  open_gate();
  for (int i = 0; i < 1000 && slow_answers < kStuck; ++i) {
    platform.run_main();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(slow_answers, kStuck);
}

TEST_F(PageBridgeTest, ScriptsHandedOverRunOnMainInOrder) {
  for (int i = 0; i < 20; ++i) bridge.evaluate_script("main", kPanel, "s" + std::to_string(i));
  EXPECT_TRUE(platform.scripts.empty());
  platform.run_main();
  ASSERT_EQ(platform.scripts.size(), 20u);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(platform.scripts[i].second, in_panel("s" + std::to_string(i)));
}

TEST_F(PageBridgeTest, AHandlerCopyOfACallTheSchemeBroughtRunsNoMore) {
  int runs = 0;
  Service count{.name = "count", .page_script = {}, .commands = {}, .setup = {}};
  count.commands = {
      {"hit", RunOn::kMainThread, [&runs](const CommandCall&) -> CommandResult { return ++runs; }}};
  bridge.register_service(std::move(count));
  grants.allowed.insert("plugin:count|hit");
  const CallerFacts main{"https://panel.test/", "main", "main"};
  const CallerFacts side{"https://panel.test/", "main", "side"};
  auto by_scheme = [&](std::uint32_t ok, std::uint32_t err, const CallerFacts& caller,
                       std::string body = "{}") {
    SchemeRequest r;
    r.method = "POST";
    r.path = "/plugin:count%7Chit";
    r.headers = {{"X-Quintara-Invoke-Key", std::string(kKey)},
                 {"X-Quintara-Callback", std::to_string(ok)},
                 {"X-Quintara-Error", std::to_string(err)},
                 {"Origin", "https://panel.test"}};
    r.body.assign(body.begin(), body.end());
    bridge.receive_request(r, caller, [](Answer) {});
  };
  auto by_handler = [&](std::uint32_t ok, std::uint32_t err, const CallerFacts& caller) {
    // Cleared so that the size returned counts this message alone: 0 when it was ignored as a
    // copy, 1 when it was answered.
    platform.scripts.clear();
    bridge.receive_message(Json{{"invokeKey", kKey},
                                {"callback", ok},
                                {"error", err},
                                {"cmd", "plugin:count|hit"},
                                {"json", "{}"}}
                               .dump(),
                           caller);
    platform.run_main();
    return platform.scripts.size();
  };

  by_scheme(7, 8, main);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(by_handler(7, 8, main), 0u) << "the copy ran or was answered";
  EXPECT_EQ(runs, 1);
  // The fallback itself: calls the scheme never brought run as before.
  EXPECT_EQ(by_handler(9, 10, main), 1u);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(by_handler(7, 9, main), 1u) << "only both ids together name the call";
  EXPECT_EQ(runs, 3);
  // A call the scheme refused is not answered a second time either.
  by_scheme(11, 12, main, "{");
  EXPECT_EQ(by_handler(11, 12, main), 0u);
  // Another webview, or the next document of this one, is another page.
  by_scheme(13, 14, main);
  EXPECT_EQ(by_handler(13, 14, side), 1u);
  bridge.document_changed("main");
  EXPECT_EQ(by_handler(7, 8, main), 1u);
  // Three runs so far, one from the scheme call 13 and 14, one from the side webview and one after
  // the document change.
  EXPECT_EQ(runs, 6);
}

TEST_F(PageBridgeTest, TheSchemeKeyIsCheckedBeforeTheBodyIsRead) {
  struct Case {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    bool admitted;
  };
  const std::string key(kKey);
  // A preflight cannot carry the key, so OPTIONS passes without it. Header names match in either
  // case, while a key sent twice is refused even when both copies are right.
  const std::vector<Case> cases = {
      {"POST", {{"X-Quintara-Invoke-Key", key}}, true},
      {"POST", {{"x-quintara-invoke-key", key}}, true},
      {"OPTIONS", {}, true},
      {"POST", {}, false},
      {"POST", {{"X-Quintara-Invoke-Key", key + "x"}}, false},
      {"POST", {{"X-Quintara-Invoke-Key", ""}}, false},
      {"POST", {{"X-Quintara-Invoke-Key", key}, {"X-Quintara-Invoke-Key", key}}, false},
      {"GET", {{"X-Quintara-Callback", "1"}}, false},
  };
  for (const Case& c : cases) {
    SchemeRequest head;
    head.method = c.method;
    head.path = "/plugin:test%7Cmain";
    head.headers = c.headers;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(bridge.admits_request(head), c.admitted) << c.method << " " << c.headers.size();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.admitted ? 0 : 1) << err;
    EXPECT_EQ(err.find(kKey), std::string::npos);
  }
}

TEST_F(PageBridgeTest, AnswersAndChannelMessagesAreForTheCallersOriginOnly) {
  Service stream{.name = "test2", .page_script = {}, .commands = {}, .setup = {}};
  stream.commands = {{"stream", RunOn::kMainThread, [](const CommandCall& call) -> CommandResult {
                        QOS_TRY_ASSIGN(Channel channel, call.channel_arg("onEvent"));
                        // Small enough to go inline, while the bytes after it are not, so both
                        // forms of channel script are checked for the origin guard.
                        channel.send(Json("small"));
                        channel.send(Bytes(4096, 9));
                        return nullptr;
                      }}};
  bridge.register_service(std::move(stream));
  grants.allowed.insert("plugin:test2|stream");
  std::string message = Json{{"invokeKey", kKey},
                             {"callback", 1},
                             {"error", 2},
                             {"cmd", "plugin:test2|stream"},
                             {"json", R"({"onEvent":"__CHANNEL__:5"})"}}
                            .dump();
  platform.scripts.clear();
  bridge.receive_message(message, CallerFacts{"https://panel.test/app?x#y", "main", "main"});
  platform.run_main();
  // Two messages, the channel's end and the call's answer.
  ASSERT_EQ(platform.scripts.size(), 4u);
  for (const auto& [label, script] : platform.scripts)
    EXPECT_TRUE(script.starts_with("if (window.location.origin === \"https://panel.test\") { "))
        << script;
}

TEST(PageOriginTest, OriginsAreSpelledAsThePageSpellsThem) {
  // The host is lowercased, user information is dropped, and a port disappears when it is the
  // scheme's default, as 443 for https and 80 for http. An address with no origin of its own, or
  // one that cannot be parsed, gives the text null, which is how window.location.origin spells it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://panel.test/app?x=1#y", "https://panel.test"},
      {"https://Panel.TEST:443/", "https://panel.test"},
      {"https://127.0.0.1:47510/test/a.html", "https://127.0.0.1:47510"},
      {"https://127.0.0.1:47510", "https://127.0.0.1:47510"},
      {"http://[::1]:80/", "http://[::1]"},
      {"https://user:pw@panel.test:8443/", "https://panel.test:8443"},
      {"quintara://localhost/index.html", "quintara://localhost"},
      {"file:///tmp/a.html", "null"},
      {"about:blank", "null"},
      {"data:text/html,x", "null"},
      {"", "null"},
      {"not a url", "null"},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of(url), origin) << url;
}

}  // namespace
}  // namespace qos::bridge
