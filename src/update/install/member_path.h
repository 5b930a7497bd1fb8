#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qos::update {

// The longest archive member path an extraction accepts, in bytes and in
// components (the archive's first directory included; empty and `.`
// components not counted). A real application needs a fraction of either;
// past them every prefix the extractor keeps of a member would cost memory
// out of all proportion to the archive.
inline constexpr std::size_t kMaxMemberPathBytes = 4096;
inline constexpr std::size_t kMaxMemberPathComponents = 256;

// Refuses a member path over either limit; the error text says which.
Result<void> check_member_path_limits(std::string_view archive_path);

// Where an archive member goes inside the bundle: its path split into
// components, without the archive's first directory and without empty or `.`
// components. Empty for the first directory itself. An absolute path, one
// with a `..` component, or one past the limits above is refused; the error
// text says why.
Result<std::vector<std::string>> member_place(std::string_view archive_path);

// Whether a symbolic link placed at `link_place` (as `member_place` gives it)
// with `target` resolves inside the bundle. `..` may only lead the target: after
// a named component it could step back out of a link the archive also holds.
bool link_target_stays_inside(const std::vector<std::string>& link_place, std::string_view target);

std::string join_place(const std::vector<std::string>& place, size_t count);

}  // namespace qos::update
