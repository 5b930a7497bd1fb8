#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qos::update {

// Every executable carries its version as 64 bytes: `QOS-VERSION:`, the
// version text, `_` up to 64 bytes. Tools read it without running the file.
inline constexpr size_t kVersionMarkerSize = 64;
inline constexpr size_t kVersionMarkerPrefixSize = 12;

// The marker's bytes for `version`, or nothing when the text does not fit or
// holds a `_` or a byte outside printable ASCII.
std::optional<std::string> version_marker_for(std::string_view version);

// The version of the first well-formed marker in `bytes`.
std::optional<std::string> find_version_marker(std::string_view bytes);

// The version an executable file carries; fails when it cannot be read or
// carries no marker.
Result<std::string> read_version_marker(const std::filesystem::path& executable);

}  // namespace qos::update
