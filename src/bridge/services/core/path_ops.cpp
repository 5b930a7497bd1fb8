/*
 * Works on POSIX paths purely as text: the file system is never asked, so ".." cancels the
 * component before it even where that is a symbolic link. Paths are cut into components and put
 * together again; join and resolve first build one string and leave the cleaning to normalize.
 * dirname works on the raw components, so "." and ".." stay in its result.
 */
#include "bridge/services/core/path_ops.h"

namespace qos::bridge::path {

namespace {

// The views point into the caller's text, which must outlive them. Empty pieces are dropped, so
// "/a//b" gives "a" and "b"; whether the path was absolute must be asked separately.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The last component as a file name: none for a root, "." or "..".
std::optional<std::string_view> file_name(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::string_view part : split(path))
    if (part != ".") parts.push_back(part);
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  return parts.back();
}

}  // namespace

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = is_absolute(path);
  bool trailing = path.ends_with('/');
  std::vector<std::string_view> out;
  for (std::string_view part : split(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // "a/../../b" becomes "../b": the first ".." removes "a", the second has nothing to cancel
      // and is kept. In an absolute path it is dropped, so "/../a" is "/a".
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!absolute) {
        out.push_back(part);
      }
      continue;
    }
    out.push_back(part);
  }
  std::string text = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) text += '/';
    text += out[i];
  }
  // A relative path that cancels out still needs a name: "a/.." gives "." and "a/../" gives "./".
  if (text.empty()) return absolute ? "/" : (trailing ? "./" : ".");
  if (trailing && text != "/") text += '/';
  return text;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string resolved;
  // Goes from the right and stops at the first absolute part: "/a", "/c", "d" gives "/c/d", and
  // cwd is not used.
  for (auto it = parts.rbegin(); it != parts.rend() && !is_absolute(resolved); ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
  }
  if (!is_absolute(resolved)) resolved = std::string(cwd) + "/" + resolved;
  std::string out = normalize(resolved);
  if (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out;
}

Result<std::string> dirname(std::string_view path) {
  std::vector<std::string_view> parts = split(path);
  if (parts.empty()) return make_error("path does not have a parent");
  parts.pop_back();
  std::string out = is_absolute(path) ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

Result<std::string> extname(std::string_view path) {
  std::optional<std::string_view> name = file_name(path);
  if (name) {
    std::size_t dot = name->rfind('.');
    // A dot in front marks a hidden name, not an extension. "a." succeeds with an empty text.
    if (dot != std::string_view::npos && dot != 0) return std::string(name->substr(dot + 1));
  }
  return make_error("path does not have an extension");
}

Result<std::string> basename(std::string_view path, const std::optional<std::string>& ext) {
  std::optional<std::string_view> name = file_name(path);
  if (!name) return make_error("path does not have a basename");
  std::string out(*name);
  // An empty ext would be found at the same place forever, so it is skipped.
  if (ext && !ext->empty()) {
    for (std::size_t at = out.find(*ext); at != std::string::npos; at = out.find(*ext, at))
      out.erase(at, ext->size());
  }
  return out;
}

}  // namespace qos::bridge::path
