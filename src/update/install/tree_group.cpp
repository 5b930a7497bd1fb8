/*
 * Collects a tree's paths and uses that list to pass the replaced application's group on to the
 * new tree, along with shared directory modes where that application is group-writable.
 */
#include "update/install/tree_group.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qos::update {

namespace fs = std::filesystem;

Result<std::vector<fs::path>> tree_paths(const fs::path& tree) {
  std::error_code ec;
  // The iterator yields only what lies below the root, so the root is added by hand.
  std::vector<fs::path> all{tree};
  for (fs::recursive_directory_iterator it(tree, fs::directory_options::none, ec), end;
       !ec && it != end; it.increment(ec)) {
    all.push_back(it->path());
  }
  if (ec) return make_error(ec.message());
  return all;
}

Result<void> adopt_group_of(const fs::path& old_app, const fs::path& tree) {
  struct stat old {};
  if (::lstat(old_app.c_str(), &old) != 0) return make_error(std::strerror(errno));
  const bool shared = (old.st_mode & S_IWGRP) != 0;
  QOS_TRY_ASSIGN(std::vector<fs::path> all, tree_paths(tree));
  for (const fs::path& path : all) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return make_error(std::strerror(errno));
    // An owner of -1 leaves the owner unchanged, and lchown acts on a link itself, not its target.
    if (st.st_gid != old.st_gid && ::lchown(path.c_str(), static_cast<uid_t>(-1), old.st_gid) != 0)
      return make_error(std::strerror(errno));
    // For example, a directory at 0755 becomes 02775.
    if (shared && S_ISDIR(st.st_mode) &&
        ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRGRP | S_IWGRP | S_IXGRP | S_ISGID) != 0)
      return make_error(std::strerror(errno));
  }
  return success();
}

}  // namespace qos::update
