/*
 * Opens first and inspects the descriptor afterwards, so the status checked belongs to the very
 * file returned, whatever happens to the path meanwhile.
 */
#include "update/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qos::update {

Result<int> open_regular_file(const std::filesystem::path& path, int flags, struct stat* st) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return make_error(std::strerror(errno));
  struct stat own {};
  struct stat& found = st != nullptr ? *st : own;
  if (::fstat(fd, &found) != 0) {
    // close may overwrite errno, so the fstat error is kept first.
    const int error = errno;
    ::close(fd);
    return make_error(std::strerror(error));
  }
  if (!S_ISREG(found.st_mode)) {
    ::close(fd);
    return make_error("not a regular file");
  }
  return fd;
}

}  // namespace qos::update
