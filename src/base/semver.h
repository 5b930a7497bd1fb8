#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qos {

// A Semantic Versioning 2.0.0 version.
struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  static Result<SemVer> parse(std::string_view text);

  // The canonical text: the three numbers, then `-pre` and `+build` if any.
  std::string to_string() const;
};

// Precedence as Semantic Versioning 2.0.0 defines it; build metadata is
// ignored.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// Precedence, then build metadata as a tie-breaker: none is lowest; all-digit
// identifiers compare by value (then the shorter text first) and sort before
// the others, which compare in ASCII order; a longer list wins a tie. This is
// the order the update check uses to decide whether a release is newer.
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

}  // namespace qos
