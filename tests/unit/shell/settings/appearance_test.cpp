/*
 * Checks how the shell picks a light or dark theme. The first test maps the desktop's numeric
 * setting to a color scheme, and the second combines that scheme with an optional configured
 * theme. An empty result means that the shell imposes nothing.
 */
#include "shell/settings/appearance.h"

#include <gtest/gtest.h>

#include <limits>

namespace qos::shell {
namespace {

TEST(Appearance, DesktopSettingValues) {
  const struct {
    std::uint32_t value;
    ColorScheme scheme;
  } cases[] = {
      {0, ColorScheme::kNoPreference},
      {1, ColorScheme::kPreferDark},
      {2, ColorScheme::kPreferLight},
      // Values a later desktop may add say nothing to this shell.
      {3, ColorScheme::kNoPreference},
      {std::numeric_limits<std::uint32_t>::max(), ColorScheme::kNoPreference},
  };
  for (const auto& c : cases) EXPECT_EQ(color_scheme_from_setting(c.value), c.scheme) << c.value;
}

TEST(Appearance, ConfiguredThemeWinsThenTheDesktopThenTheToolkit) {
  using T = std::optional<Theme>;
  // A configured theme wins even against the opposite desktop preference. Without one, the
  // desktop's choice is taken over, and no preference on either side leaves the result empty.
  const struct {
    T configured;
    ColorScheme desktop;
    T imposed;
  } cases[] = {
      {std::nullopt, ColorScheme::kPreferDark, Theme::kDark},
      {std::nullopt, ColorScheme::kPreferLight, Theme::kLight},
      {std::nullopt, ColorScheme::kNoPreference, std::nullopt},
      {Theme::kLight, ColorScheme::kPreferDark, Theme::kLight},
      {Theme::kDark, ColorScheme::kPreferLight, Theme::kDark},
      {Theme::kDark, ColorScheme::kNoPreference, Theme::kDark},
  };
  // In the failure message -1 stands for no configured theme.
  for (const auto& c : cases) {
    EXPECT_EQ(imposed_theme(c.configured, c.desktop), c.imposed)
        << (c.configured ? static_cast<int>(*c.configured) : -1) << " "
        << static_cast<int>(c.desktop);
  }
}

}  // namespace
}  // namespace qos::shell
