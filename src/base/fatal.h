#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace qos {

// The exit status of every fatal failure.
inline constexpr int kFatalExitStatus = 101;

// Writes the diagnostic line to standard error and ends the process with 101.
[[noreturn]] void fatal(std::string_view line);

// An unexpected fault while the shell runs: one line "error while running
// the application: <what>", then 101.
[[noreturn]] void fatal_fault(std::string_view what);

// What an exception says about itself; for the fault line.
std::string describe_exception(const std::exception_ptr& exception);

// Makes std::terminate (an exception nobody caught, on any thread) end the
// process through fatal_fault with 101, never with SIGABRT.
void install_terminate_handler();

}  // namespace qos
