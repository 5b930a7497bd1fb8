#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qos::bridge::opener {

// Turns each path into its canonical absolute form, symbolic links resolved,
// in order. The first path that cannot be resolved (missing, unreadable
// directory on the way) fails the whole request with the system's error text.
Result<std::vector<std::string>> canonical_paths(const std::vector<std::string>& paths);

// `file://` address of an absolute path, every byte outside the unreserved
// characters and `/` percent-encoded, as the file manager expects.
std::string file_uri(std::string_view absolute_path);

}  // namespace qos::bridge::opener
