#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace qos::update {

// A fresh private directory in the user's temporary directory, removed with
// everything in it when the owner goes away (unless it was kept).
class WorkDir {
 public:
  // Creates `<temp>/<prefix>XXXXXX` (6 random letters or digits), mode 0700.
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
  void keep() { path_.clear(); }

 private:
  explicit WorkDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Removes `path` and everything below it, making read-only directories
// writable first so that their content can go too. Never follows links.
std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace qos::update
