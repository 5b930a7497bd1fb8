#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace qos::update {

// The file that marks a working directory as ours. The process that made the
// directory holds a lock on it for as long as it uses the directory, so a
// marked directory nobody holds is a leftover (see remove_stale_work_dirs).
inline constexpr std::string_view kWorkDirMarkerName = ".quintara-work";

// A fresh private directory, removed with everything in it when the owner
// goes away (unless it was kept).
class WorkDir {
 public:
  // Creates `<temp>/<prefix>XXXXXX` (6 random letters or digits), mode 0700,
  // holding the locked marker from the moment its name can be seen with it.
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

// Six random letters or digits.
Result<std::string> random_name_suffix();

}  // namespace qos::update
