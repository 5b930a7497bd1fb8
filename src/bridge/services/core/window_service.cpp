#include "bridge/services/core/core_services.h"
#include "embedded/bootstrap_scripts.h"

namespace qos::bridge {

namespace {

using shell::MonitorFacts;
using shell::WindowFacts;

Json to_json(shell::PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json to_json(shell::PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }

Json to_json(const MonitorFacts& m) {
  return Json{{"name", m.name.empty() ? Json(nullptr) : Json(m.name)},
              {"position", to_json(m.position)},
              {"size", to_json(m.size)},
              {"workArea", {{"position", to_json(m.work_area_position)},
                            {"size", to_json(m.work_area_size)}}},
              {"scaleFactor", m.scale_factor}};
}

Json to_json(const std::optional<MonitorFacts>& m) { return m ? to_json(*m) : Json(nullptr); }

// The window a command is about: the `label` argument, or the caller's.
Result<std::string> window_label(const CommandCall& call) {
  QOS_TRY_ASSIGN(std::optional<std::string> label, call.optional_arg<std::string>("label"));
  return label.value_or(std::string(call.window_label()));
}

using FactReader = std::function<Json(const WindowFacts&)>;

Command fact(std::string name, shell::Platform& platform, FactReader read) {
  return Command{std::move(name), RunOn::kMainThread,
                 [&platform, read = std::move(read)](const CommandCall& call) -> CommandResult {
                   QOS_TRY_ASSIGN(std::string label, window_label(call));
                   std::optional<WindowFacts> facts = platform.window_facts(label);
                   if (!facts) return make_error("window not found");
                   return read(*facts);
                 }};
}

bool contains(const MonitorFacts& m, double x, double y) {
  return x >= m.position.x && y >= m.position.y && x < m.position.x + double(m.size.width) &&
         y < m.position.y + double(m.size.height);
}

}  // namespace

Service make_window_service(shell::Platform& platform) {
  Service service;
  service.name = "window";
  service.page_script = std::string(js::kDragRegion);
  shell::Platform& p = platform;
  service.commands = {
      fact("title", p, [](const WindowFacts& f) { return Json(f.title); }),
      fact("inner_position", p, [](const WindowFacts& f) { return to_json(f.inner_position); }),
      fact("outer_position", p, [](const WindowFacts& f) { return to_json(f.outer_position); }),
      fact("inner_size", p, [](const WindowFacts& f) { return to_json(f.inner_size); }),
      fact("outer_size", p, [](const WindowFacts& f) { return to_json(f.outer_size); }),
      fact("scale_factor", p, [](const WindowFacts& f) { return Json(f.scale_factor); }),
      fact("is_focused", p, [](const WindowFacts& f) { return Json(f.focused); }),
      fact("is_maximized", p, [](const WindowFacts& f) { return Json(f.maximized); }),
      fact("is_minimized", p, [](const WindowFacts& f) { return Json(f.minimized); }),
      fact("is_fullscreen", p, [](const WindowFacts& f) { return Json(f.fullscreen); }),
      fact("is_visible", p, [](const WindowFacts& f) { return Json(f.visible); }),
      fact("is_decorated", p, [](const WindowFacts& f) { return Json(f.decorated); }),
      fact("is_resizable", p, [](const WindowFacts& f) { return Json(f.resizable); }),
      fact("is_always_on_top", p, [](const WindowFacts& f) { return Json(f.always_on_top); }),
      fact("is_enabled", p, [](const WindowFacts& f) { return Json(f.enabled); }),
      fact("is_closable", p, [](const WindowFacts& f) { return Json(f.closable); }),
      fact("is_maximizable", p, [](const WindowFacts& f) { return Json(f.maximizable); }),
      fact("is_minimizable", p, [](const WindowFacts& f) { return Json(f.minimizable); }),
      fact("theme", p, [](const WindowFacts& f) { return Json(f.theme); }),
      fact("current_monitor", p, [](const WindowFacts& f) { return to_json(f.current_monitor); }),
      // Scenes and activities exist only on mobile systems.
      fact("activity_name", p, [](const WindowFacts&) { return Json(nullptr); }),
      fact("scene_identifier", p, [](const WindowFacts&) { return Json(nullptr); }),
      {"get_all_windows", RunOn::kMainThread,
       [&platform](const CommandCall& call) -> CommandResult {
         Json labels = Json::array();
         if (platform.window_facts(call.window_label())) labels.push_back(call.window_label());
         return labels;
       }},
      {"available_monitors", RunOn::kMainThread,
       [&platform](const CommandCall&) -> CommandResult {
         Json out = Json::array();
         for (const MonitorFacts& m : platform.screen_facts().monitors) out.push_back(to_json(m));
         return out;
       }},
      {"primary_monitor", RunOn::kMainThread,
       [&platform](const CommandCall&) -> CommandResult {
         return to_json(platform.screen_facts().primary);
       }},
      {"cursor_position", RunOn::kMainThread,
       [&platform](const CommandCall&) -> CommandResult {
         return to_json(platform.screen_facts().cursor);
       }},
      {"monitor_from_point", RunOn::kMainThread,
       [&platform](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(double x, call.arg<double>("x"));
         QOS_TRY_ASSIGN(double y, call.arg<double>("y"));
         for (const MonitorFacts& m : platform.screen_facts().monitors)
           if (contains(m, x, y)) return to_json(m);
         return nullptr;
       }},
      {"internal_toggle_maximize", RunOn::kMainThread,
       [&platform](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(std::string label, window_label(call));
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
