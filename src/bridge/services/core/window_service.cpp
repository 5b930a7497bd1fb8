/*
 * Builds the `window` service, which reports on windows, monitors and the cursor. Most commands
 * are made by `fact`, which pairs a name with a small reader over one snapshot of window facts;
 * the rest have handlers of their own. The handlers run on the main thread and ask the platform
 * anew on each call, so an answer reflects that moment. They hold the platform by reference, and
 * it must outlive the service.
 */
#include "bridge/services/core/core_services.h"
#include "embedded/bootstrap_scripts.h"

namespace qos::bridge {

namespace {

using shell::MonitorFacts;
using shell::WindowFacts;

Json to_json(shell::PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json to_json(shell::PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }

Json to_json(const MonitorFacts& m) {
  // A monitor without a name is reported as `null`, not as an empty text. Both arms are wrapped in
  // Json because the two sides of the conditional need a common type.
  return Json{{"name", m.name.empty() ? Json(nullptr) : Json(m.name)},
              {"position", to_json(m.position)},
              {"size", to_json(m.size)},
              {"workArea",
               {{"position", to_json(m.work_area_position)}, {"size", to_json(m.work_area_size)}}},
              {"scaleFactor", m.scale_factor}};
}

// Lets a reader pass on a monitor that may be absent: an empty optional becomes `null`, and a
// present one goes to the overload above.
Json to_json(const std::optional<MonitorFacts>& m) { return m ? to_json(*m) : Json(nullptr); }

// The window a command is about: the `label` argument, or the caller's.
Result<std::string> window_label(const CommandCall& call) {
  QOS_TRY_ASSIGN(std::optional<std::string> label, call.optional_arg<std::string>("label"));
  // Only an absent label falls back to the caller's window. A label that names no window is kept,
  // and the lookup that follows reports it as not found.
  return label.value_or(std::string(call.window_label()));
}

using FactReader = std::function<Json(const WindowFacts&)>;

Argument label_decl() {
  return args::optional<std::string>("label", "a window label; the calling window when absent");
}

constexpr const char* kMonitor =
    "`{ name, position: { x, y }, size: { width, height }, workArea: { position, size }, "
    "scaleFactor }`";

// Wraps a reader into a full command with the shared label argument and the shared error. The
// handler resolves the label, fetches the facts and calls `read` only when the window was found,
// so a reader never has to deal with a missing window. The reader is moved into the handler and
// lives as long as it does.
Command fact(std::string name, shell::Platform& platform, std::string answer, FactReader read) {
  return Command{
      std::move(name),
      RunOn::kMainThread,
      {.args = {label_decl()}, .answer = std::move(answer), .failures = {"window not found"}},
      [&platform, read = std::move(read)](const CommandCall& call) -> CommandResult {
        QOS_TRY_ASSIGN(std::string label, window_label(call));
        std::optional<WindowFacts> facts = platform.window_facts(label);
        if (!facts) return make_error("window not found");
        return read(*facts);
      }};
}

// The left and top edges belong to the monitor, the right and bottom ones do not, so two adjoining
// monitors never both claim a point. With one 1920 wide at x 0 and the next starting at 1920, x
// 1919.5 is on the first and x 1920 on the second. The sums are made in double, which lets
// fractional coordinates compare as given.
bool contains(const MonitorFacts& m, double x, double y) {
  return x >= m.position.x && y >= m.position.y && x < m.position.x + double(m.size.width) &&
         y < m.position.y + double(m.size.height);
}

}  // namespace

Service make_window_service(shell::Platform& platform) {
  Service service;
  service.name = "window";
  service.page_script = std::string(js::kDragRegion);
  // Just a shorter name for the table below. The handlers made through it refer to the platform
  // itself, not to this local, so they stay valid after the function returns.
  shell::Platform& p = platform;
  service.commands = {
      fact("title", p, "the title (text)", [](const WindowFacts& f) { return Json(f.title); }),
      fact("inner_position", p, "`{ x, y }`, physical pixels",
           [](const WindowFacts& f) { return to_json(f.inner_position); }),
      fact("outer_position", p, "`{ x, y }`, physical pixels",
           [](const WindowFacts& f) { return to_json(f.outer_position); }),
      fact("inner_size", p, "`{ width, height }`, physical pixels",
           [](const WindowFacts& f) { return to_json(f.inner_size); }),
      fact("outer_size", p, "`{ width, height }`, physical pixels",
           [](const WindowFacts& f) { return to_json(f.outer_size); }),
      fact("scale_factor", p, "number", [](const WindowFacts& f) { return Json(f.scale_factor); }),
      fact("is_focused", p, "boolean", [](const WindowFacts& f) { return Json(f.focused); }),
      fact("is_maximized", p, "boolean", [](const WindowFacts& f) { return Json(f.maximized); }),
      fact("is_minimized", p, "boolean", [](const WindowFacts& f) { return Json(f.minimized); }),
      fact("is_fullscreen", p, "boolean", [](const WindowFacts& f) { return Json(f.fullscreen); }),
      fact("is_visible", p, "boolean", [](const WindowFacts& f) { return Json(f.visible); }),
      fact("is_decorated", p, "boolean", [](const WindowFacts& f) { return Json(f.decorated); }),
      fact("is_resizable", p, "boolean", [](const WindowFacts& f) { return Json(f.resizable); }),
      fact("is_always_on_top", p, "boolean",
           [](const WindowFacts& f) { return Json(f.always_on_top); }),
      fact("is_enabled", p, "boolean", [](const WindowFacts& f) { return Json(f.enabled); }),
      fact("is_closable", p, "boolean", [](const WindowFacts& f) { return Json(f.closable); }),
      fact("is_maximizable", p, "boolean",
           [](const WindowFacts& f) { return Json(f.maximizable); }),
      fact("is_minimizable", p, "boolean",
           [](const WindowFacts& f) { return Json(f.minimizable); }),
      fact("theme", p, "`light` or `dark`", [](const WindowFacts& f) { return Json(f.theme); }),
      fact("current_monitor", p, std::string(kMonitor) + ", or null",
           [](const WindowFacts& f) { return to_json(f.current_monitor); }),
      // Scenes and activities exist only on mobile systems.
      fact("activity_name", p, "`null`: there are no activities here",
           [](const WindowFacts&) { return Json(nullptr); }),
      fact("scene_identifier", p, "`null`: there are no scenes here",
           [](const WindowFacts&) { return Json(nullptr); }),
      {"get_all_windows",
       RunOn::kMainThread,
       {.args = {}, .answer = "`[label]`: the calling window", .failures = {}},
       [&platform](const CommandCall& call) -> CommandResult {
         Json labels = Json::array();
         // The lookup tests that the caller's window still exists; when it does not, the list is
         // empty and no error is raised.
         if (platform.window_facts(call.window_label())) labels.push_back(call.window_label());
         return labels;
       }},
      {"available_monitors",
       RunOn::kMainThread,
       {.args = {}, .answer = "an array of " + std::string(kMonitor), .failures = {}},
       [&platform](const CommandCall&) -> CommandResult {
         Json out = Json::array();
         // The loop runs over a data member of the call's result, which keeps the whole result
         // alive until the loop ends even if it is a temporary.
         for (const MonitorFacts& m : platform.screen_facts().monitors) out.push_back(to_json(m));
         return out;
       }},
      {"primary_monitor",
       RunOn::kMainThread,
       {.args = {}, .answer = std::string(kMonitor) + ", or null", .failures = {}},
       [&platform](const CommandCall&) -> CommandResult {
         return to_json(platform.screen_facts().primary);
       }},
      {"cursor_position",
       RunOn::kMainThread,
       {.args = {}, .answer = "`{ x, y }`, physical pixels", .failures = {}},
       [&platform](const CommandCall&) -> CommandResult {
         return to_json(platform.screen_facts().cursor);
       }},
      {"monitor_from_point",
       RunOn::kMainThread,
       {.args = {args::required<double>("x"), args::required<double>("y")},
        .answer = "the monitor holding the point, " + std::string(kMonitor) + ", or null",
        .failures = {}},
       [&platform](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(double x, call.arg<double>("x"));
         QOS_TRY_ASSIGN(double y, call.arg<double>("y"));
         // The first match in the platform's order wins, which decides the answer when monitors
         // overlap, as mirrored ones do. A point in a gap between monitors or outside them all
         // falls through to `null`.
         for (const MonitorFacts& m : platform.screen_facts().monitors)
           if (contains(m, x, y)) return to_json(m);
         return nullptr;
       }},
      {"internal_toggle_maximize",
       RunOn::kMainThread,
       {.args = {label_decl()},
        .answer = "`null`; a resizable window is maximised or restored",
        .failures = {"window not found"}},
       [&platform](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(std::string label, window_label(call));
         // The facts are read before acting because they settle two cases: an unknown label is an
         // error, while a window that is not resizable is left alone and still answers `null`.
         std::optional<WindowFacts> facts = platform.window_facts(label);
         if (!facts) return make_error("window not found");
         // A window that cannot be resized is not zoomed either.
         if (facts->resizable) platform.toggle_maximize(label);
         return nullptr;
       }},
  };
  return service;
}

}  // namespace qos::bridge
