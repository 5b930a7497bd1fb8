#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace qos::update {

// The file that marks a working directory as ours. The process that made the
// directory holds a lock on it for as long as it uses the directory, so a
// marked directory nobody holds is a leftover (see remove_stale_work_dirs).
inline constexpr std::string_view kWorkDirMarkerName = ".quintara-work";

// Working directories are made under this prefix (followed by 6 random
// letters or digits), marked, and only then renamed to their own prefix: a
// kill at any moment leaves a marked directory, or an empty one under this
// name, never an unmarked one under a prefix the sweep looks for.
inline constexpr std::string_view kMakingDirPrefix = "quintara-making-";
// How old a directory under the making-name must be before a sweep takes it:
// younger, its maker may still be at work.
inline constexpr std::chrono::seconds kMakingLeftoverAge{60};

// A fresh private directory, removed with everything in it when the owner
// goes away (unless it was kept).
class WorkDir {
 public:
  // Creates `<temp>/<prefix>XXXXXX` (6 random letters or digits), mode 0700,
  // holding the locked marker from the moment it has that name.
  static Result<WorkDir> create(std::string_view prefix);
  // Same, under `parent` instead of the temporary directory.
  static Result<WorkDir> create_in(const std::filesystem::path& parent, std::string_view prefix);

  WorkDir(WorkDir&& other) noexcept;
  WorkDir& operator=(WorkDir&& other) noexcept;
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  ~WorkDir();

  const std::filesystem::path& path() const { return path_; }
  // Leaves the directory on disk: it may hold the only copy of something.
  void keep();

 private:
  WorkDir(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  void release();
  std::filesystem::path path_;
  int lock_fd_ = -1;
};

// Removes `path` and everything below it, making read-only directories
// writable first so that their content can go too. Never follows links.
std::error_code remove_tree(const std::filesystem::path& path);

// Removes the working directory `dir` so that a kill at any moment leaves it
// marked or empty under the making-name: renamed to a making-name first, its
// content next, its marker last.
std::error_code remove_work_dir(const std::filesystem::path& dir);

// Six random letters or digits.
Result<std::string> random_name_suffix();

// True when the status of what `st` describes changed less than `window`
// ago; a change in the future counts as outside.
bool changed_within(const struct stat& st, std::chrono::seconds window);

}  // namespace qos::update
