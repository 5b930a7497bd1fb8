#pragma once

#include <filesystem>

#include "base/result.h"

namespace qos::update {

// The canonical path of the running executable, taken at the first call and
// kept for the life of the process (an update may replace the file later).
// Refused when the path or a directory above it is a symbolic link.
Result<std::filesystem::path> current_executable_path();

// The rule behind current_executable_path(), for a path as the system gave
// it: each component is checked for a symbolic link, then the path is made
// canonical.
Result<std::filesystem::path> checked_executable_path(const std::filesystem::path& raw);

// The directory an update replaces: the bundle around `Contents/MacOS` when
// the executable lives there, else the executable's own directory.
Result<std::filesystem::path> bundle_path_for(const std::filesystem::path& executable);

}  // namespace qos::update
