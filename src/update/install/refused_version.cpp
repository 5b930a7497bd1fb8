/*
 * Keeps one refused version as a single line of text in a file beside the application. Writing and
 * reading both open the file without following a link and accept a regular file only.
 * offer_is_refused() compares an offer with the record and deletes the record when they differ, so
 * asking can change the disk.
 */
#include "update/install/refused_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qos::update {
namespace {

// A version text is short; anything longer is not our record.
constexpr size_t kMaxRecordBytes = 128;

}  // namespace

std::filesystem::path refused_version_path(const std::filesystem::path& bundle) {
  return bundle.parent_path() / std::string(kRefusedVersionName);
}

Result<void> record_refused_version(const std::filesystem::path& bundle, std::string_view version) {
  const std::filesystem::path path = refused_version_path(bundle);
  // O_NOFOLLOW makes a link at this name an error, and O_NONBLOCK keeps a FIFO there from stalling
  // the open.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0644);
  if (fd < 0) return make_error(std::strerror(errno));
  struct stat st {};
  const std::string text = std::string(version) + "\n";
  bool written = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // Saved before close() can change it; EIO stands in when no error number was set, as after a
  // short write.
  const int error = errno;
  ::close(fd);
  if (!written) return make_error(std::strerror(error != 0 ? error : EIO));
  return success();
}

std::optional<std::string> refused_version(const std::filesystem::path& bundle) {
  const std::filesystem::path path = refused_version_path(bundle);
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // One byte more than the limit, so that a file that is too long shows: reading 129 bytes exceeds
  // 128 and is rejected, not cut short.
  std::string text(kMaxRecordBytes + 1, '\0');
  ssize_t got = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::read(fd, text.data(), text.size());
  ::close(fd);
  if (got <= 0 || static_cast<size_t>(got) > kMaxRecordBytes) return std::nullopt;
  text.resize(static_cast<size_t>(got));
  if (text.back() == '\n') text.pop_back();
  // An empty record or one with several lines counts as no record.
  if (text.empty() || text.find('\n') != std::string::npos) return std::nullopt;
  return text;
}

void clear_refused_version(const std::filesystem::path& bundle) {
  (void)::unlink(refused_version_path(bundle).c_str());
}

// With 2.1.0 recorded, an offer of 2.1.0 answers true. An offer of 2.2.0 removes the record and
// answers false, after which 2.1.0 is no longer refused either.
bool offer_is_refused(const std::filesystem::path& bundle, std::string_view offered) {
  std::optional<std::string> refused = refused_version(bundle);
  if (!refused) return false;
  if (*refused == offered) return true;
  clear_refused_version(bundle);
  return false;
}

}  // namespace qos::update
