/*
 * Sends calls through a real PageBridge and compares the text of the answers, to fix which
 * argument fault is reported and that a refused command has no effect. The fixture registers
 * services whose system hooks count, record or do nothing, and a probe service that counts its
 * runs. The helper run dispatches one call, turns the fake main thread until an answer is in and
 * folds it into one string. The tests compare that string first and then look at the counters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/page_bridge.h"
#include "bridge/services/event/event_service.h"
#include "bridge/services/opener/opener_service.h"
#include "bridge/services/process/process_service.h"
#include "bridge/services/updater/updater_service.h"
#include "unit/bridge/fake_platform.h"

namespace qos::bridge {
namespace {

using testing::FakePlatform;

// Must be the same in the bridge options and in the calls run builds. With a different key the
// call would get no answer, and run would return "<0 answers>" after its wait.
constexpr std::string_view kKey = "0123456789abcdefghij";

// The dispatcher with a few of the shell's own services, every command
// admitted, and a probe service whose functions only count their runs.
class DeclaredArgumentsTest : public ::testing::Test {
 protected:
  DeclaredArgumentsTest()
      : bridge(platform, admit_all(),
               BridgeOptions{.invoke_key = std::string(kKey),
                             .freeze_prototype = false,
                             .worker_threads = 2,
                             .slow_worker_threads = 2}) {
    bridge.register_service(make_event_service(bridge.events()));
    bridge.register_service(opener::make_opener_service(opener::OpenerSystem{
        .open_argv =
            [](std::string_view url, const std::optional<std::string>&) {
              return Result<opener::OpenArgv>(opener::OpenArgv{"opener", std::string(url)});
            },
        .launch = [this](const opener::OpenArgv&) -> Result<void> {
          ++launches;
          return success();
        },
        .show_items = [](const std::vector<std::string>&) -> Result<void> { return success(); },
    }));
    bridge.register_service(process::make_process_service({
        .request_exit =
            [this](int code) {
              exits.push_back(code);
              return true;
            },
        .set_restart_flag = [] {},
        .exit_now = [](int) {},
        .relaunch_now = [] {},
    }));
    bridge.register_service(updater::make_updater_service({}));
    // The declared order matters to the tests: onEvent comes before count, and count before label,
    // so a body with no usable keys is refused for onEvent.
    bridge.register_service(Service{
        .name = "probe",
        .page_script = {},
        .commands = {{"counted",
                      RunOn::kWorker,
                      {.args = {args::channel("onEvent", {}), args::required<std::int32_t>("count"),
                                args::optional<std::string>("label")},
                       .answer = "`null`",
                       .failures = {}},
                      [this](const CommandCall&) -> CommandResult {
                        // Reads none of its arguments. A refusal of this command must therefore
                        // come from the check of its declaration, made before the handler runs.
                        ++probe_runs;
                        return nullptr;
                      }},
                     {"reads_more",
                      RunOn::kMainThread,
                      {.args = {args::optional<std::string>("label")},
                       .answer = "the label",
                       .failures = {}},
                      [](const CommandCall& call) -> CommandResult {
                        QOS_TRY(call.optional_arg<std::string>("label"));
                        QOS_TRY_ASSIGN(std::optional<std::string> other,
                                       call.optional_arg<std::string>("other"));
                        return other.value_or("");
                      }}},
        .setup = {},
    });
  }

  static GrantCheck admit_all() {
    // Gives the same scope whatever the command, window or page, so a refusal seen in these tests
    // comes after the grant check.
    return [](std::string_view, std::string_view, std::string_view, std::string_view,
              const PageOrigin&) -> std::optional<ScopeEntries> {
      return ScopeEntries{{Json{{"url", "https://*"}}}, {}};
    };
  }

  // The one answer: "ok <json>" or the failure text.
  std::string run(std::string command, Body body) {
    auto answers = std::make_shared<std::vector<Answer>>();
    bridge.dispatch(BridgeCall{.command = std::move(command),
                               .callback = 1,
                               .error = 2,
                               .body = std::move(body),
                               .headers = {},
                               .invoke_key = std::string(kKey),
                               .page_url = "https://panel.test/",
                               .webview_label = "main",
                               .window_label = "main"},
                    [answers](Answer a) { answers->push_back(std::move(a)); });
    // Worker commands answer through tasks posted to the main thread, so the loop has to run those
    // tasks itself. It gives up after 1000 rounds with 2 ms sleeps, at least two seconds.
    for (int i = 0; i < 1000 && answers->empty(); ++i) {
      platform.run_main();
      if (answers->empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One more turn collects a second answer if one is already queued; the count check below then
    // reports it.
    platform.run_main();
    if (answers->size() != 1) return "<" + std::to_string(answers->size()) + " answers>";
    const Answer& a = answers->front();
    // Expects a Json answer: for Bytes std::get throws, so commands that answer with bytes cannot
    // be run through this helper.
    const Json& value = std::get<Json>(a.value);
    return a.ok ? "ok " + value.dump() : value.get<std::string>();
  }

  FakePlatform platform;
  std::atomic<int> launches = 0;
  // Atomic because the counted handler runs on a worker thread while the test body runs on
  // another.
  std::atomic<int> probe_runs = 0;
  std::vector<int> exits;
  // Declared last so that it is destroyed first: its handlers use the platform and the counters
  // above, which must still exist while its threads are joined.
  PageBridge bridge;
};

TEST_F(DeclaredArgumentsTest, RealCommandsGetTheArgumentErrorsTheyAlwaysGave) {
  struct Case {
    const char* command;
    Json body;
    std::string expected;
  };
  // Some bodies hold two faults, and the expected text fixes which one wins. For emit_to with a
  // bad event name and no target, the missing target is reported; for check with a bad header name
  // and a text timeout, the header is. The code 2147483648 is one more than a signed 32-bit
  // integer can hold.
  const std::vector<Case> cases = {
      {"plugin:process|exit", Json::object(),
       "invalid args `code` for command `exit`: command exit missing required key code"},
      {"plugin:process|exit", Json{{"code", "3"}},
       "invalid args `code` for command `exit`: type must be number, but is string"},
      {"plugin:process|exit", Json{{"code", 2147483648LL}},
       "invalid args `code` for command `exit`: number 2147483648 is out of range for the expected "
       "signed integer (-2147483648 to 2147483647)"},
      {"plugin:opener|open_url", Json::object(),
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"plugin:opener|open_url", Json{{"url", "https://x.test/"}, {"with", 7}},
       "invalid args `with` for command `open_url`: type must be string, but is number"},
      {"plugin:opener|reveal_item_in_dir", Json{{"paths", "/tmp"}},
       "invalid args `paths` for command `reveal_item_in_dir`: type must be array, but is string"},
      {"plugin:event|listen", Json{{"event", "a b"}},
       "invalid args `event` for command `listen`: Event name must include only alphanumeric "
       "characters, `-`, `/`, `:` and `_`."},
      {"plugin:event|listen", Json{{"event", "ok"}, {"target", {{"kind", "Nope"}}}, {"handler", 1}},
       "invalid args `target` for command `listen`: unknown variant `Nope`, expected one of `Any`, "
       "`AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`"},
      {"plugin:event|emit_to", Json{{"event", "a b"}},
       "invalid args `target` for command `emit_to`: command emit_to missing required key target"},
      {"plugin:updater|check", Json{{"timeout", -1}},
       "invalid args `timeout` for command `check`: number -1 is out of range for the expected "
       "unsigned integer (0 to 18446744073709551615)"},
      {"plugin:updater|check",
       Json{{"headers", Json::array({Json::array({"bad name", "v"})})}, {"timeout", "x"}},
       "invalid HTTP header name"},
      {"plugin:updater|download", Json{{"rid", 1}, {"onEvent", "channel 1"}},
       "invalid channel value `channel 1`, expected a string in the `__CHANNEL__:ID` format"},
      // The id is looked up before the download's headers are judged.
      {"plugin:updater|download",
       Json{{"rid", 77},
            {"onEvent", "__CHANNEL__:5"},
            {"headers", Json::array({Json::array({"bad name", "v"})})}},
       "The resource id 77 is invalid."},
      {"plugin:updater|download_and_install",
       Json{{"rid", 77},
            {"onEvent", "__CHANNEL__:5"},
            {"headers", Json::array({Json::array({"X", "a\nb"})})}},
       "The resource id 77 is invalid."},
      {"plugin:updater|install", Json{{"updateRid", 1}},
       "invalid args `bytesRid` for command `install`: command install missing required key "
       "bytesRid"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run(c.command, c.body), c.expected) << c.command << " " << c.body.dump();
  EXPECT_EQ(launches, 0);
  EXPECT_TRUE(exits.empty());
}

TEST_F(DeclaredArgumentsTest, RefusesBeforeACommandThatReadsNothingRuns) {
  struct Case {
    const char* name;
    Body body;
    std::string expected;
  };
  // A bytes body and an array have no keys, so both are refused for onEvent, the first declared
  // argument. The rows about count and label carry a well-formed channel so that the check gets
  // past onEvent to them.
  const std::vector<Case> cases = {
      {"missing", Json{{"onEvent", "__CHANNEL__:4"}},
       "invalid args `count` for command `counted`: command counted missing required key count"},
      {"wrong kind", Json{{"count", true}, {"onEvent", "__CHANNEL__:4"}},
       "invalid args `count` for command `counted`: type must be number, but is boolean"},
      {"fraction", Json{{"count", 1.5}, {"onEvent", "__CHANNEL__:4"}},
       "invalid args `count` for command `counted`: type must be an integer, but is a "
       "floating-point number 1.5"},
      {"optional of the wrong kind", Json{{"count", 1}, {"label", 2}, {"onEvent", "__CHANNEL__:4"}},
       "invalid args `label` for command `counted`: type must be string, but is number"},
      {"channel malformed", Json{{"count", 1}, {"onEvent", "__CHANNEL__:x"}},
       "invalid channel value `__CHANNEL__:x`, expected a string in the `__CHANNEL__:ID` format"},
      {"bytes", Bytes{1, 2},
       "invalid args `onEvent` for command `counted`: command counted expected a value for key "
       "onEvent but the IPC call used a bytes payload"},
      {"not an object", Json::array({1}),
       "invalid args `onEvent` for command `counted`: command counted missing required key "
       "onEvent"},
  };
  for (const Case& c : cases) EXPECT_EQ(run("plugin:probe|counted", c.body), c.expected) << c.name;
  EXPECT_EQ(probe_runs, 0);

  // Well-formed, with a null optional and a key nobody reads.
  EXPECT_EQ(run("plugin:probe|counted",
                Json{{"count", 1}, {"label", nullptr}, {"onEvent", "__CHANNEL__:4"}, {"x", 1}}),
            "ok null");
  // The same counter was zero after the refusals, so one means this call alone ran: a null
  // optional counts as absent and the unknown key is ignored.
  EXPECT_EQ(probe_runs, 1);
}

TEST_F(DeclaredArgumentsTest, CheckingAChannelDoesNotOpenIt) {
  // A refused call must not end a channel the page still waits on.
  EXPECT_EQ(run("plugin:probe|counted", Json{{"onEvent", "__CHANNEL__:4"}, {"count", "x"}}),
            "invalid args `count` for command `counted`: type must be number, but is string");
  // Opening a channel and letting it go would send the page a script that ends it. The answer
  // itself goes to the callback in run, so an empty list means that no channel was opened.
  EXPECT_TRUE(platform.scripts.empty());
  EXPECT_EQ(probe_runs, 0);
}

TEST_F(DeclaredArgumentsTest, ReadingAnUndeclaredKeyIsTheCommandsFault) {
  // The body does hold a value for other, yet the read fails because the declaration lists only
  // label. The failure names the command and the key, not a fault of the caller's arguments.
  EXPECT_EQ(run("plugin:probe|reads_more", Json{{"label", "a"}, {"other", "b"}}),
            "command reads_more reads the undeclared argument other");
}

}  // namespace
}  // namespace qos::bridge
