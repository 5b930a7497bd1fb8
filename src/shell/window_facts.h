#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qos::shell {

// Facts of the window system as the window service reports them to the
// page. Positions and sizes are in physical pixels.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct MonitorFacts {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1;
};

struct WindowFacts {
  std::string title;
  PhysicalPosition inner_position;  // the content, without decorations
  PhysicalSize inner_size;
  PhysicalPosition outer_position;  // the frame, with decorations
  PhysicalSize outer_size;
  PhysicalPosition webview_position;  // the webview inside the window
  PhysicalSize webview_size;
  double scale_factor = 1;
  bool focused = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool visible = false;
  bool decorated = true;
  bool resizable = true;
  bool always_on_top = false;
  bool enabled = true;
  bool closable = true;
  bool maximizable = true;
  bool minimizable = true;
  std::string theme = "light";  // "light" or "dark"
  std::optional<MonitorFacts> current_monitor;
};

struct ScreenFacts {
  std::vector<MonitorFacts> monitors;
  std::optional<MonitorFacts> primary;
  PhysicalPosition cursor;
};

}  // namespace qos::shell
