// The probe `channel`: one more service, `probe`, whose `stream` command sends a
// JSON text and a byte message of a chosen size down a page channel, so the
// end-to-end tests can watch large channel messages cross the real webview;
// its `hold` command waits until the test creates a file, then sends a
// channel message, emits an event and answers, so the tests can change the
// page in between. It is admitted wherever `plugin:app|version` is.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "probes.h"

using namespace qos;
using namespace qos::bridge;

namespace {

// Position-dependent content, so a lost, repeated or reordered piece shows.
std::string text_of_size(std::uint32_t size) {
  std::string text;
  text.reserve(size);
  for (std::uint32_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ",";
  text.resize(size);
  return text;
}

Bytes bytes_of_size(std::uint32_t size) {
  Bytes bytes(size);
  for (std::uint32_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

Service probe_service() {
  return Service{
      .name = "probe",
      .page_script = {},
      .commands = {{"stream", RunOn::kWorker,
                    [](const CommandCall& call) -> CommandResult {
                      QOS_TRY_ASSIGN(std::uint32_t size, call.arg<std::uint32_t>("size"));
                      QOS_TRY_ASSIGN(Channel channel, call.channel_arg("onEvent"));
                      channel.send(Json(text_of_size(size)));
                      channel.send(bytes_of_size(size));
                      return nullptr;
                    }},
                   {"hold", RunOn::kSlowWorker,
                    [](const CommandCall& call) -> CommandResult {
                      QOS_TRY_ASSIGN(std::string release, call.arg<std::string>("release"));
                      QOS_TRY_ASSIGN(Channel channel, call.channel_arg("onEvent"));
                      std::ofstream(release + ".held") << "held\n";
                      // Bounded: a test that never releases does not keep a thread.
                      for (int i = 0; i < 3000 && !std::filesystem::exists(release); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                      channel.send(Json{{"late", true}});
                      call.host().emit("probe-late", Json{{"late", true}});
                      // Scripts for the page are handed over in order: what
                      // the page asks after this file appears comes later.
                      std::ofstream(release + ".fired") << "fired\n";
                      return "held";
                    }}},
      .setup = {},
  };
}

}  // namespace

namespace qos::test_shell {

app::ShellAdditions channel_probe() {
  return {
      .services = {probe_service()},
      .wrap_grants = [](GrantCheck compiled) -> GrantCheck {
        return
            [compiled](std::string_view command, std::string_view service, std::string_view window,
                       std::string_view webview, const PageOrigin& origin) {
              if (command == "plugin:probe|stream" || command == "plugin:probe|hold") {
                return compiled("plugin:app|version", "app", window, webview, origin);
              }
              return compiled(command, service, window, webview, origin);
            };
      },
      .keyless_endpoints = {},
      .retry_schedule = {},
  };
}

}  // namespace qos::test_shell
