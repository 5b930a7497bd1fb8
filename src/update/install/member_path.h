#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qos::update {

// Where an archive member goes inside the bundle: its path split into
// components, without the archive's first directory and without empty or `.`
// components. Empty for the first directory itself. An absolute path or one
// with a `..` component is refused; the error text says why.
Result<std::vector<std::string>> member_place(std::string_view archive_path);

// Whether a symbolic link placed at `link_place` (as `member_place` gives it)
// with `target` resolves inside the bundle. `..` may only lead the target: after
// a named component it could step back out of a link the archive also holds.
bool link_target_stays_inside(const std::vector<std::string>& link_place, std::string_view target);

std::string join_place(const std::vector<std::string>& place, size_t count);

}  // namespace qos::update
