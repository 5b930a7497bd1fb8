/*
 * Prepares paths for a file manager: canonical_paths resolves them through the file system, while
 * file_uri only rewrites text and does not check that its input is absolute.
 */
#include "bridge/services/opener/reveal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace qos::bridge::opener {

Result<std::vector<std::string>> canonical_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::string& path : paths) {
    // An embedded NUL would silently shorten the path handed to the system.
    if (path.find('\0') != std::string::npos)
      return make_error(std::system_category().message(EINVAL));
    // Given a null buffer, realpath allocates the result with malloc, so it has to be released
    // with free.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return make_error(std::system_category().message(errno));
    out.emplace_back(resolved.get());
  }
  return out;
}

std::string file_uri(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char ch : absolute_path) {
    // Unsigned, so that the shift below gives an index from 0 to 15; a negative char would index
    // outside kHex. Byte 0xC3 becomes %C3 and a space becomes %20.
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      uri.push_back(ch);
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xF]);
    }
  }
  return uri;
}

}  // namespace qos::bridge::opener
