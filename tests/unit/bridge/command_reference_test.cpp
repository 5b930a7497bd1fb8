/*
 * Checks the declarations that commands carry and the reference text made from them. Two tests
 * hand service lists to undeclared_commands, one list from the real factories and one built by
 * hand. Another renders a handmade service with command_reference and searches the text for
 * fragments, and the last compares declared drag event names with the names used for sending. No
 * command is dispatched in these tests, so handlers can be stubs.
 */
#include "bridge/command_reference.h"

#include <gtest/gtest.h>

#include <array>

#include "bridge/page_bridge.h"
#include "bridge/services/core/core_services.h"
#include "bridge/services/event/drag_events.h"
#include "bridge/services/notification/notification_service.h"
#include "bridge/services/opener/opener_service.h"
#include "bridge/services/process/process_service.h"
#include "bridge/services/updater/updater_service.h"
#include "unit/bridge/fake_platform.h"

namespace qos::bridge {
namespace {

using testing::FakePlatform;

// Every service the shell registers, made by the same functions. The
// generator (qos-command-reference) refuses an undeclared command of the
// shell's own list too, so a service added there cannot skip this.
TEST(CommandDeclarations, EveryRegisteredCommandDeclaresItself) {
  // The platform holds a mutex and cannot be copied, so the bridge must refer to this object;
  // declaring it first makes it outlive the bridge.
  FakePlatform platform;
  // No call is dispatched, so the null grant check is never asked and one thread per pool is
  // enough.
  PageBridge bridge(platform, nullptr,
                    BridgeOptions{.invoke_key = {},
                                  .freeze_prototype = false,
                                  .worker_threads = 1,
                                  .slow_worker_threads = 1});
  bridge.register_service(make_path_service(path::system_directory_environment("id")));
  bridge.register_service(make_event_service(bridge.events()));
  bridge.register_service(make_window_service(platform));
  bridge.register_service(make_webview_service(platform));
  bridge.register_service(make_app_service({}));
  bridge.register_service(make_resources_service());
  bridge.register_service(notification::make_notification_service({}, {}));
  bridge.register_service(opener::make_opener_service({}));
  bridge.register_service(process::make_process_service({}));
  bridge.register_service(updater::make_updater_service({}));

  EXPECT_EQ(undeclared_commands(bridge.services()), std::vector<std::string>{});
  std::size_t commands = 0;
  for (const Service& service : bridge.services()) {
    for (const Command& command : service.commands) {
      ++commands;
      for (const Argument& a : command.declaration.args) {
        EXPECT_FALSE(a.name.empty()) << service.name << "|" << command.name;
        EXPECT_FALSE(a.shape.empty()) << service.name << "|" << command.name << " " << a.name;
        EXPECT_TRUE(static_cast<bool>(a.check))
            << service.name << "|" << command.name << " " << a.name;
      }
    }
  }
  // Keeps the loops above from passing on nothing: with an empty service list they would check no
  // argument and still succeed.
  EXPECT_GT(commands, 50u);
}

TEST(CommandDeclarations, AnUndeclaredCommandIsNamed) {
  // Both commands have a handler, but silent is built without the declaration. The one with no
  // arguments and an answer text counts as declared, so an empty argument list is not the same as
  // a missing declaration.
  std::vector<Service> services = {
      Service{.name = "svc",
              .page_script = {},
              .commands = {{"told",
                            RunOn::kWorker,
                            {.args = {}, .answer = "`null`", .failures = {}},
                            [](const CommandCall&) -> CommandResult { return nullptr; }},
                           {"silent", RunOn::kWorker,
                            [](const CommandCall&) -> CommandResult { return nullptr; }}},
              .setup = {}}};
  EXPECT_EQ(undeclared_commands(services), std::vector<std::string>{"plugin:svc|silent"});
}

TEST(CommandReference, PrintsDeclarationsAndMarksWhatAnswersNotFound) {
  // The granted list covers the cases the reference must tell apart: hello exists, batch belongs
  // to a known service without such a command, and tray is no service here at all. The command
  // secret is the reverse, present but not granted.
  constexpr auto granted = std::to_array<std::string_view>(
      {"plugin:greeter|hello", "plugin:greeter|batch", "plugin:tray|new", "plugin:tray|set_icon"});
  constexpr auto events =
      std::to_array<MessageDeclaration>({{"quintara://ping", "`{ n }`", "now"}});
  std::vector<Service> services = {Service{
      .name = "greeter",
      .page_script = {},
      .commands = {{"hello",
                    RunOn::kWorker,
                    {.args = {args::required<std::string>("who"),
                              args::optional<std::uint32_t>("times", "how often"),
                              args::channel("onEvent", {{"Said", "", "after each greeting"}})},
                     .answer = "the greeting (text)",
                     .failures = {"nobody to greet", "(the system's error text)"}},
                    [](const CommandCall&) -> CommandResult { return nullptr; }},
                   {"secret",
                    RunOn::kWorker,
                    {.args = {}, .answer = "`null`", .failures = {}},
                    [](const CommandCall&) -> CommandResult { return nullptr; }}},
      .setup = {}}};
  std::string text =
      command_reference({.services = services, .granted = granted, .events = events});

  // Fragments are searched one by one, so their order in the text is not checked. A failure given
  // in parentheses is printed in italics without quotes, and an empty message payload is printed
  // as none.
  for (std::string_view expected : {
           "| `quintara://ping` | `{ n }` | now |\n",
           "#### `plugin:greeter|hello`\n\nAnswer: the greeting (text).\n",
           "| `who` | string | required | text |\n",
           "| `times` | integer | optional | how often |\n",
           "| `onEvent` | channel | required | a `Channel` |\n",
           "- \"nobody to greet\"\n- *the system's error text*\n",
           "| `Said` | none | after each greeting |\n",
           "each of these answers \"Command {name} not found\": `batch`.\n",
           "each of these answers \"plugin tray not found\": `new`, `set_icon`.\n",
           "## Not granted\n",
           "- `plugin:greeter|secret`\n",
       }) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  // A granted name without a command gets no section of its own.
  EXPECT_EQ(text.find("#### `plugin:greeter|batch`"), std::string::npos);
}

TEST(CommandReference, DragEventsAreDeclaredUnderTheNamesTheyAreSentWith) {
  using Kind = shell::DragEvent::Kind;
  std::vector<std::string_view> declared;
  for (const MessageDeclaration& m : drag_event_declarations()) declared.push_back(m.name);
  std::vector<std::string_view> sent;
  for (Kind k : {Kind::kEnter, Kind::kOver, Kind::kDrop, Kind::kLeave})
    sent.push_back(drag_event_name(k));
  // Vector equality compares order too, so the declarations must be listed as enter, over, drop,
  // leave.
  EXPECT_EQ(declared, sent);
}

}  // namespace
}  // namespace qos::bridge
