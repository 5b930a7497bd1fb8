#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/grants/grant_tables.h"
#include "shell/settings/shell_settings.h"

namespace qos::shell {

// A 32 by 32 window icon, 8-bit RGBA.
struct WindowIcon {
  static constexpr int kSize = 32;
  std::array<std::uint8_t, kSize * kSize * 4> rgba{};
};

// The one value the shell is built from, assembled once at start and
// read-only afterwards.
struct CompiledContext {
  ShellSettings settings;
  GrantTables grants;
  // Served only on the shell's own local scheme, keyed by path ("/index.html").
  std::map<std::string, std::string_view> local_assets;
  WindowIcon window_icon;
};

// Fails when the window's start address is not a URL, the version is not a
// semantic version, or a grant's pattern does not compile.
Result<std::unique_ptr<CompiledContext>> build_compiled_context(const Deployment& deployment);

}  // namespace qos::shell
