#include "update/version_marker.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "update/regular_file.h"

namespace qos::update {
namespace {

// The version in a 64-byte window that starts with the prefix, if the rest
// is version bytes followed by padding only.
std::optional<std::string> version_in(std::string_view window) {
  std::string_view rest = window.substr(kVersionMarkerPrefixSize);
  size_t end = 0;
  while (end < rest.size() && is_version_marker_byte(rest[end])) ++end;
  if (end == 0) return std::nullopt;
  for (size_t i = end; i < rest.size(); ++i) {
    if (rest[i] != '_') return std::nullopt;
  }
  return std::string(rest.substr(0, end));
}

}  // namespace

std::optional<std::string> find_version_marker(std::string_view bytes) {
  for (size_t at = bytes.find(kVersionMarkerLead); at != std::string_view::npos;
       at = bytes.find(kVersionMarkerLead, at + 1)) {
    if (bytes.size() - at < kVersionMarkerSize) break;
    if (bytes.substr(at + 1, kVersionMarkerRest.size()) != kVersionMarkerRest) continue;
    if (auto version = version_in(bytes.substr(at, kVersionMarkerSize))) return version;
  }
  return std::nullopt;
}

Result<std::string> read_version_marker(const std::filesystem::path& executable) {
  Result<int> opened = open_regular_file(executable);
  if (!opened)
    return make_error("cannot read `" + executable.string() + "`: " + opened.error().message);
  const int fd = *opened;
  // Block by block, each with the tail of the one before, so a marker that
  // straddles two blocks is found and the file is never held whole.
  constexpr size_t kBlock = 64 * 1024;
  std::string window;
  std::string block(kBlock, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), kBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return make_error("cannot read `" + executable.string() + "`");
    }
    if (got == 0) break;
    window.append(block, 0, static_cast<size_t>(got));
    if (auto version = find_version_marker(window)) {
      ::close(fd);
      return *version;
    }
    if (window.size() > kVersionMarkerSize)
      window.erase(0, window.size() - (kVersionMarkerSize - 1));
  }
  ::close(fd);
  return make_error("`" + executable.string() + "` carries no version marker");
}

}  // namespace qos::update
