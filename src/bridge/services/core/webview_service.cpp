/*
 * Answers a page's questions about its own webview. Each answer comes from the shell's window
 * facts, looked up afresh under the caller's window label, so nothing is cached between calls. The
 * handlers that ask the platform run on the main thread and keep a reference to it, so the
 * platform must outlive the service.
 */
#include "bridge/services/core/core_services.h"
#include "embedded/bootstrap_scripts.h"

namespace qos::bridge {

namespace {

using shell::WindowFacts;

Json to_json(shell::PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json to_json(shell::PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }

}  // namespace

Service make_webview_service(shell::Platform& platform) {
  Service service;
  service.name = "webview";
  service.page_script = std::string(js::kPrint);
  service.commands = {
      {"get_all_webviews",
       RunOn::kMainThread,
       {.args = {}, .answer = "`[{ label, windowLabel }]`: the calling webview", .failures = {}},
       [&platform](const CommandCall& call) -> CommandResult {
         Json out = Json::array();
         // The facts serve only as a test that the window still exists. If it is gone the answer
         // is an empty array, where the position and size commands report an error.
         if (platform.window_facts(call.window_label()))
           out.push_back({{"label", call.webview_label()}, {"windowLabel", call.window_label()}});
         return out;
       }},
      {"webview_position",
       RunOn::kMainThread,
       {.args = {}, .answer = "`{ x, y }`, physical pixels", .failures = {"webview not found"}},
       [&platform](const CommandCall& call) -> CommandResult {
         // The lookup goes by window label, not webview label, because the webview's geometry is
         // part of its window's facts. No facts means there is no such window, and `facts` must
         // not be read.
         std::optional<WindowFacts> facts = platform.window_facts(call.window_label());
         if (!facts) return make_error("webview not found");
         return to_json(facts->webview_position);
       }},
      {"webview_size",
       RunOn::kMainThread,
       {.args = {},
        .answer = "`{ width, height }`, physical pixels",
        .failures = {"webview not found"}},
       [&platform](const CommandCall& call) -> CommandResult {
         std::optional<WindowFacts> facts = platform.window_facts(call.window_label());
         if (!facts) return make_error("webview not found");
         return to_json(facts->webview_size);
       }},
      // The developer tools are off in this shell.
      {"internal_toggle_devtools",
       RunOn::kMainThread,
       {.args = {}, .answer = "`null`; the developer tools stay off", .failures = {}},
       [](const CommandCall&) -> CommandResult { return nullptr; }},
  };
  return service;
}

}  // namespace qos::bridge
