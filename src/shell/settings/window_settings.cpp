/*
 * Reads one window's settings from a JSON object. from_json starts from a default WindowSettings
 * and hands its members one by one to a read overload, which finds the key through find_key and
 * converts the value. An absent key leaves the default in place, and a value that does not convert
 * gives an error naming its key. Keys that are not asked for are passed over in silence.
 */
#include "shell/settings/window_settings.h"

#include <cctype>
#include <string_view>

namespace qos::shell {
namespace {

// `minWidth` -> `min-width`
std::string hyphenated(std::string_view camel) {
  // Each capital gets a hyphen of its own, so "alwaysOnTop" becomes "always-on-top"; a key without
  // capitals comes back unchanged.
  std::string out;
  for (char c : camel) {
    // The cast matters: isupper and tolower are undefined for negative values, which a plain char
    // above 0x7f can be.
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += '-';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// The camel-case spelling wins when an entry has both, and the hyphenated one is then ignored. The
// pointer leads into `entry` and must not outlive it.
const Json* find_key(const Json& entry, std::string_view key) {
  auto it = entry.find(std::string(key));
  if (it != entry.end()) return &*it;
  it = entry.find(hyphenated(key));
  if (it != entry.end()) return &*it;
  return nullptr;
}

template <typename T>
Result<void> read(const Json& entry, std::string_view key, T& out) {
  const Json* value = find_key(entry, key);
  // Success without touching `out` is what lets the defaults survive. A null is not absent here:
  // it goes to json_as like other values.
  if (value == nullptr) return success();
  auto parsed = json_as<T>(*value);
  if (!parsed.ok()) return make_error("window setting `" + std::string(key) + "`: " + parsed.error().message);
  out = std::move(parsed.value());
  return success();
}

// Chosen over the template above for optional members because it is the more specialized one. Here
// a null counts as absent, and both leave `out` as it was.
template <typename T>
Result<void> read(const Json& entry, std::string_view key, std::optional<T>& out) {
  const Json* value = find_key(entry, key);
  if (value == nullptr || value->is_null()) return success();
  T parsed_value{};
  // parsed_value is a plain T, so this calls the overload above, not this one again, and `out` is
  // assigned only once the conversion has succeeded.
  QOS_TRY(read(entry, key, parsed_value));
  out = std::move(parsed_value);
  return success();
}

Result<void> read_theme(const Json& entry, std::optional<Theme>& out) {
  std::optional<std::string> name;
  QOS_TRY(read(entry, "theme", name));
  if (!name) return success();
  out = theme_from_name(*name);
  // A name was given but not recognized. Without this check a misspelled theme would pass for an
  // unset one.
  if (!out) return make_error("window setting `theme`: must be \"light\" or \"dark\"");
  return success();
}

}  // namespace

Result<WindowSettings> WindowSettings::from_json(const Json& entry) {
  // find_key looks members up by name, so anything but an object is turned away first.
  if (!entry.is_object()) return make_error("a window entry must be a JSON object");
  WindowSettings s;
  // The values are read independently of each other; the order decides only which of several bad
  // ones is reported.
  QOS_TRY(read(entry, "label", s.label));
  QOS_TRY(read(entry, "url", s.url));
  QOS_TRY(read(entry, "title", s.title));
  QOS_TRY(read(entry, "width", s.width));
  QOS_TRY(read(entry, "height", s.height));
  QOS_TRY(read(entry, "minWidth", s.min_width));
  QOS_TRY(read(entry, "minHeight", s.min_height));
  QOS_TRY(read(entry, "maxWidth", s.max_width));
  QOS_TRY(read(entry, "maxHeight", s.max_height));
  QOS_TRY(read(entry, "x", s.x));
  QOS_TRY(read(entry, "y", s.y));
  QOS_TRY(read(entry, "center", s.center));
  QOS_TRY(read(entry, "devtools", s.devtools));
  QOS_TRY(read(entry, "create", s.create));
  QOS_TRY(read(entry, "resizable", s.resizable));
  QOS_TRY(read(entry, "maximizable", s.maximizable));
  QOS_TRY(read(entry, "minimizable", s.minimizable));
  QOS_TRY(read(entry, "closable", s.closable));
  QOS_TRY(read(entry, "fullscreen", s.fullscreen));
  QOS_TRY(read(entry, "maximized", s.maximized));
  QOS_TRY(read(entry, "focus", s.focus));
  QOS_TRY(read(entry, "focusable", s.focusable));
  QOS_TRY(read(entry, "visible", s.visible));
  QOS_TRY(read(entry, "decorations", s.decorations));
  QOS_TRY(read(entry, "shadow", s.shadow));
  QOS_TRY(read(entry, "transparent", s.transparent));
  QOS_TRY(read(entry, "alwaysOnTop", s.always_on_top));
  QOS_TRY(read(entry, "alwaysOnBottom", s.always_on_bottom));
  QOS_TRY(read(entry, "visibleOnAllWorkspaces", s.visible_on_all_workspaces));
  QOS_TRY(read(entry, "contentProtected", s.content_protected));
  QOS_TRY(read(entry, "skipTaskbar", s.skip_taskbar));
  QOS_TRY(read_theme(entry, s.theme));
  QOS_TRY(read(entry, "titleBarStyle", s.title_bar_style));
  QOS_TRY(read(entry, "hiddenTitle", s.hidden_title));
  QOS_TRY(read(entry, "acceptFirstMouse", s.accept_first_mouse));
  QOS_TRY(read(entry, "dragDropEnabled", s.drag_drop_enabled));
  QOS_TRY(read(entry, "userAgent", s.user_agent));
  QOS_TRY(read(entry, "incognito", s.incognito));
  QOS_TRY(read(entry, "dataDirectory", s.data_directory));
  QOS_TRY(read(entry, "zoomHotkeysEnabled", s.zoom_hotkeys_enabled));
  QOS_TRY(read(entry, "javascriptDisabled", s.javascript_disabled));
  QOS_TRY(read(entry, "allowLinkPreview", s.allow_link_preview));
  QOS_TRY(read(entry, "generalAutofillEnabled", s.general_autofill_enabled));
  QOS_TRY(read(entry, "backgroundColor", s.background_color));
  QOS_TRY(read(entry, "useHttpsScheme", s.use_https_scheme));
  QOS_TRY(read(entry, "proxyUrl", s.proxy_url));
  QOS_TRY(read(entry, "additionalBrowserArgs", s.additional_browser_args));
  QOS_TRY(read(entry, "browserExtensionsEnabled", s.browser_extensions_enabled));
  return s;
}

}  // namespace qos::shell
