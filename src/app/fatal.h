#pragma once

#include <string_view>

namespace qos::app {

// The exit status of every fatal failure.
inline constexpr int kFatalExitStatus = 101;

// Writes the diagnostic line to standard error and ends the process with 101.
[[noreturn]] void fatal(std::string_view line);

}  // namespace qos::app
