#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qos::update {

// Starts `argv[0]` (looked up in PATH when it has no slash) with `argv`, the
// inherited environment, working directory and standard streams. Returns the
// child's id, or nothing when it could not be started.
std::optional<int> start_process(const std::vector<std::string>& argv);

// Starts `argv` as above and waits for it; its exit status, or nothing when it
// could not be started or did not exit normally.
std::optional<int> run_process(const std::vector<std::string>& argv);

}  // namespace qos::update
