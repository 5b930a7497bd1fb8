#pragma once

#include <filesystem>
#include <vector>

#include "base/result.h"

namespace qos::update {

// `tree` and every path below it, links not followed: what a pass over a
// freshly unpacked tree changes the modes or group of.
Result<std::vector<std::filesystem::path>> tree_paths(const std::filesystem::path& tree);

// Gives `tree` (the new application, not yet in place) the group of `old_app`
// (the one it replaces) throughout, and, where the old application directory
// is group-writable, makes every directory of the tree group-writable with
// the group inherited (setgid). So each member of a shared installation's
// group can update it after another member did; the owner stays whoever
// updated. Links are given the group but no mode.
Result<void> adopt_group_of(const std::filesystem::path& old_app,
                            const std::filesystem::path& tree);

}  // namespace qos::update
