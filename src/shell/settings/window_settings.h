#pragma once

#include <optional>
#include <string>

#include "shell/settings/appearance.h"

namespace qos::shell {

// The settings of one window and the webview it holds, as far as the shell
// reads them. The keys a window entry may give beyond these, each at the
// value that leaves the window and the webview as the toolkit makes them,
// are noted where the window is built (src/platform/gtk/main_window.cpp).
struct WindowSettings {
  std::string label = "main";
  // A local page path or an absolute URL.
  std::string url = "index.html";
  std::string title = "Quintara OS window";
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  std::optional<bool> devtools;

  bool create = true;
  bool resizable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // None: the window follows the desktop's appearance.
  std::optional<Theme> theme;
  bool drag_drop_enabled = true;
  std::optional<std::string> user_agent;
  bool javascript_disabled = false;
};

}  // namespace qos::shell
