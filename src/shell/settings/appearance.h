#pragma once

#include <cstdint>
#include <optional>

namespace qos::shell {

enum class Theme { kLight, kDark };

// What the desktop says the user prefers.
enum class ColorScheme { kNoPreference, kPreferDark, kPreferLight };

// The desktop publishes 1 for dark and 2 for light; 0, and any value a later
// desktop may add, says nothing.
ColorScheme color_scheme_from_setting(std::uint32_t value);

// The theme the shell puts on its windows: the window's own setting wins,
// then the desktop's preference. None leaves the toolkit's settings to decide.
std::optional<Theme> imposed_theme(std::optional<Theme> configured, ColorScheme desktop);

}  // namespace qos::shell
