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

// The prefix in two parts, so the reader's code holds no second copy of the
// marker's start for a reader of the file to stumble on.
inline constexpr char kVersionMarkerLead = 'Q';
inline constexpr std::string_view kVersionMarkerRest = "OS-VERSION:";

constexpr bool is_version_marker_byte(char c) { return c > ' ' && c < 0x7F && c != '_'; }

struct VersionMarker {
  char bytes[kVersionMarkerSize];
};

// The marker for `version`, or nothing when the text does not fit or holds a
// `_` or a byte outside printable ASCII. Each shell runs it at compile time
// for its own version (app/deployment.cpp).
constexpr std::optional<VersionMarker> version_marker_for(std::string_view version) {
  if (version.empty() || version.size() > kVersionMarkerSize - kVersionMarkerPrefixSize)
    return std::nullopt;
  VersionMarker marker{};
  size_t at = 0;
  marker.bytes[at++] = kVersionMarkerLead;
  for (char c : kVersionMarkerRest) marker.bytes[at++] = c;
  for (char c : version) {
    if (!is_version_marker_byte(c)) return std::nullopt;
    marker.bytes[at++] = c;
  }
  while (at < kVersionMarkerSize) marker.bytes[at++] = '_';
  return marker;
}

// The version of the first well-formed marker in `bytes`.
std::optional<std::string> find_version_marker(std::string_view bytes);

// The version an executable file carries; fails when it cannot be read or
// carries no marker.
Result<std::string> read_version_marker(const std::filesystem::path& executable);

}  // namespace qos::update
