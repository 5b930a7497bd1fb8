/*
 * Checks which requests `exit` and `restart` make of the run loop, and in which order. `Recorded`
 * hands the service callbacks that write each request down as text and end nothing, so the test
 * process survives. The field `loop_alive` plays the loop's answer: when it is false, the service
 * must go on to the immediate form of the request.
 */
#include "bridge/services/process/process_service.h"

#include <gtest/gtest.h>

#include "unit/bridge/recording_host.h"

namespace qos::bridge::process {
namespace {

using bridge::testing::RecordingHost;

// Records the requests the service makes of the run loop, in order.
struct Recorded {
  // What `request_exit` answers; set it before the call.
  bool loop_alive = true;
  std::vector<std::string> steps;
  // The callbacks capture `this`, so a `Recorded` must not be copied or moved. The service comes
  // last, after the fields that they use.
  Service service = make_process_service(ProcessControl{
      .request_exit =
          [this](int code) {
            steps.push_back("request_exit " + std::to_string(code));
            return loop_alive;
          },
      .set_restart_flag = [this] { steps.push_back("restart_flag"); },
      .exit_now = [this](int code) { steps.push_back("exit_now " + std::to_string(code)); },
      .relaunch_now = [this] { steps.push_back("relaunch_now"); },
  });

  // The looked-up command is used without a check, so `command` must be one that the service has.
  std::string call(const std::string& command, Json body) {
    RecordingHost host;
    CommandCall call({.service = "process",
                      .command = command,
                      .body = std::move(body),
                      .headers = {},
                      .webview_label = "main",
                      .window_label = "main",
                      .scope = {}},
                     host);
    CommandResult r = service.find(command)->run(call);
    return r.ok() ? r.json().dump() : r.error().message;
  }
};

TEST(ProcessService, Declaration) {
  Recorded p;
  EXPECT_EQ(p.service.name, "process");
  EXPECT_TRUE(p.service.page_script.empty());
  ASSERT_EQ(p.service.commands.size(), 2u);
  for (const Command& c : p.service.commands) EXPECT_EQ(c.run_on, RunOn::kMainThread) << c.name;
}

TEST(ProcessService, Exit) {
  struct Case {
    const char* name;
    Json body;
    bool loop_alive;
    std::string answer;
    std::vector<std::string> steps;
  };
  // Only "loop gone" reaches `exit_now`, with the same code as the request before it. Bad
  // arguments leave no step at all. 2147483648 is one more than the largest 32-bit signed integer,
  // so it is refused and not wrapped.
  const std::vector<Case> cases = {
      {"code 0", Json{{"code", 0}}, true, "null", {"request_exit 0"}},
      {"code 3", Json{{"code", 3}}, true, "null", {"request_exit 3"}},
      {"negative code", Json{{"code", -1}}, true, "null", {"request_exit -1"}},
      {"loop gone", Json{{"code", 4}}, false, "null", {"request_exit 4", "exit_now 4"}},
      {"missing code",
       Json::object(),
       true,
       "invalid args `code` for command `exit`: command exit missing required key code",
       {}},
      {"code as text",
       Json{{"code", "3"}},
       true,
       "invalid args `code` for command `exit`: type must be number, but is string",
       {}},
      {"code out of range",
       Json{{"code", 2147483648LL}},
       true,
       "invalid args `code` for command `exit`: number 2147483648 is out of range for the expected "
       "signed integer (-2147483648 to 2147483647)",
       {}},
  };
  for (const Case& c : cases) {
    Recorded p;
    p.loop_alive = c.loop_alive;
    EXPECT_EQ(p.call("exit", c.body), c.answer) << c.name;
    EXPECT_EQ(p.steps, c.steps) << c.name;
  }
}

TEST(ProcessService, Restart) {
  Recorded alive;
  EXPECT_EQ(alive.call("restart", Json::object()), "null");
  // The flag must be set before the exit is requested, since the loop may act on the request at
  // once.
  EXPECT_EQ(alive.steps, (std::vector<std::string>{"restart_flag", "request_exit 2147483647"}));

  Recorded gone;
  gone.loop_alive = false;
  // A `code` in the body has no effect: the request still carries 2147483647. With the loop gone
  // the last step is `relaunch_now`, not `exit_now`.
  EXPECT_EQ(gone.call("restart", Json{{"code", 5}}), "null");
  EXPECT_EQ(gone.steps,
            (std::vector<std::string>{"restart_flag", "request_exit 2147483647", "relaunch_now"}));
}

}  // namespace
}  // namespace qos::bridge::process
