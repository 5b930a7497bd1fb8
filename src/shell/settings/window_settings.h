#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "shell/settings/appearance.h"

namespace qos::shell {

// The settings of one window and the webview it holds. Defaults are what an
// entry gets for a key it does not give.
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
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  // None: the window follows the desktop's appearance.
  std::optional<Theme> theme;
  std::string title_bar_style = "visible";    // visible, transparent or overlay
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool drag_drop_enabled = true;
  std::optional<std::string> user_agent;
  bool incognito = false;
  std::optional<std::string> data_directory;
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
  std::optional<std::string> background_color;
  bool use_https_scheme = false;
  std::optional<std::string> proxy_url;
  std::optional<std::string> additional_browser_args;
  bool browser_extensions_enabled = false;

  // Reads an entry given as data; both `minWidth` and `min-width` spellings
  // are accepted. Unknown keys are ignored; a value of the wrong type fails.
  static Result<WindowSettings> from_json(const Json& entry);
};

}  // namespace qos::shell
