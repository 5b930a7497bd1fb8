/*
 * Maps the desktop's color-scheme number to a preference, and combines that with a window's own
 * setting to choose the theme the shell imposes, if any.
 */
#include "shell/settings/appearance.h"

namespace qos::shell {

ColorScheme color_scheme_from_setting(std::uint32_t value) {
  switch (value) {
    case 1: return ColorScheme::kPreferDark;
    case 2: return ColorScheme::kPreferLight;
    default: return ColorScheme::kNoPreference;
  }
}

std::optional<Theme> imposed_theme(std::optional<Theme> configured, ColorScheme desktop) {
  if (configured) return configured;
  switch (desktop) {
    case ColorScheme::kPreferDark: return Theme::kDark;
    case ColorScheme::kPreferLight: return Theme::kLight;
    case ColorScheme::kNoPreference: break;
  }
  return std::nullopt;
}

}  // namespace qos::shell
