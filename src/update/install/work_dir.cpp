#include "update/install/work_dir.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace qos::update {
namespace {

constexpr std::string_view kNameAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameAttempts = 100;

Result<std::string> random_suffix() {
  unsigned char bytes[6];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return make_error(std::strerror(errno));
    }
    filled += static_cast<size_t>(got);
  }
  std::string suffix;
  // 62 letters: the small modulo bias does not matter for a unique name.
  for (unsigned char b : bytes) suffix += kNameAlphabet[b % kNameAlphabet.size()];
  return suffix;
}

}  // namespace

std::error_code remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (!ec) return ec;
  // A directory without write permission keeps its entries; open them all up
  // (owner bits only) and try once more.
  namespace fs = std::filesystem;
  std::error_code walk_ec;
  if (fs::is_directory(fs::symlink_status(path, walk_ec)))
    ::chmod(path.c_str(), 0700);
  for (fs::recursive_directory_iterator it(path, walk_ec), end; !walk_ec && it != end;
       it.increment(walk_ec)) {
    if (it->is_directory(walk_ec) && !it->is_symlink(walk_ec)) ::chmod(it->path().c_str(), 0700);
  }
  ec.clear();
  std::filesystem::remove_all(path, ec);
  return ec;
}

Result<WorkDir> WorkDir::create(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return make_error(ec.message());
  return create_in(temp, prefix);
}

Result<WorkDir> WorkDir::create_in(const std::filesystem::path& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    QOS_TRY_ASSIGN(std::string suffix, random_suffix());
    std::filesystem::path candidate = parent / (std::string(prefix) + suffix);
    // mkdir refuses an existing name, a planted symbolic link included.
    if (::mkdir(candidate.c_str(), 0700) == 0) return WorkDir(std::move(candidate));
    if (errno != EEXIST) return make_error(std::strerror(errno));
  }
  return make_error(std::strerror(EEXIST));
}

WorkDir::WorkDir(WorkDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

WorkDir& WorkDir::operator=(WorkDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) {
      (void)remove_tree(path_);
    }
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

WorkDir::~WorkDir() {
  if (path_.empty()) return;
  (void)remove_tree(path_);
}

}  // namespace qos::update
