#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qos::bridge::opener {

// The `with` value that means "the system's default handler", as if absent.
inline constexpr std::string_view kInAppBrowser = "inAppBrowser";
inline constexpr std::string_view kMacOpenProgram = "/usr/bin/open";

// Program and arguments that open `url` with the user's chosen handler.
using OpenArgv = std::vector<std::string>;

// macOS: `open -- URL`, or `open -a APP -- URL` for a named application. The
// `--` keeps an address that starts with `-` from being read as an option.
// Nothing calls it on this desktop: the macOS rule is kept as portable
// logic, tested everywhere, for the macOS platform layer.
OpenArgv macos_open_argv(std::string_view url, const std::optional<std::string>& with);

// Linux: the configured opener program with the address. The desktop's
// opener has no way to name an application, so a named one is refused.
Result<OpenArgv> linux_open_argv(std::string_view opener_program, std::string_view url,
                                 const std::optional<std::string>& with);

}  // namespace qos::bridge::opener
