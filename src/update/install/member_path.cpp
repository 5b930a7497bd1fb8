/*
 * Handles member paths purely as text, without touching the file system. `member_place` applies
 * the limits, refuses paths that are absolute or climb, and drops the first component. The
 * resulting place is what `link_target_stays_inside` measures depth from and what `join_place`
 * turns back into text.
 */
#include "update/install/member_path.h"

namespace qos::update {
namespace {

// Splits on `/`, dropping empty and `.` components.
std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> components;
  size_t start = 0;
  // With `<=`, a path ending in `/` yields one more part, which is empty and dropped. Setting
  // `end` to the size then moves `start` past it and stops the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") components.emplace_back(part);
    start = end + 1;
  }
  return components;
}

}  // namespace

Result<void> check_member_path_limits(std::string_view archive_path) {
  if (archive_path.size() > kMaxMemberPathBytes) {
    return make_error("its path is longer than " + std::to_string(kMaxMemberPathBytes) + " bytes");
  }
  // Counts in place, so an oversized path is refused before a string is built per component. What
  // counts must stay in step with `split_components`.
  std::size_t components = 0;
  std::size_t start = 0;
  while (start <= archive_path.size()) {
    std::size_t end = archive_path.find('/', start);
    if (end == std::string_view::npos) end = archive_path.size();
    const std::string_view part = archive_path.substr(start, end - start);
    if (!part.empty() && part != "." && ++components > kMaxMemberPathComponents) {
      return make_error("its path has more than " + std::to_string(kMaxMemberPathComponents) +
                        " components");
    }
    start = end + 1;
  }
  return success();
}

Result<std::vector<std::string>> member_place(std::string_view archive_path) {
  QOS_TRY(check_member_path_limits(archive_path));
  if (archive_path.starts_with('/')) return make_error("it has an absolute path");
  std::vector<std::string> components = split_components(archive_path);
  // Runs before the first component is erased, so "../x" is refused too. An accepted
  // "app/./lib//x" gives "lib", "x".
  for (const std::string& component : components) {
    if (component == "..") return make_error("its path leaves the extraction directory");
  }
  if (!components.empty()) components.erase(components.begin());
  return components;
}

bool link_target_stays_inside(const std::vector<std::string>& link_place, std::string_view target) {
  if (target.empty() || target.starts_with('/') || link_place.empty()) return false;
  // The link's own directory is a real one (members never pass through links),
  // so leading `..` steps are exact.
  size_t depth = link_place.size() - 1;
  bool named_seen = false;
  // A link at lib/sub/x starts at depth 2: "../../y" passes, "../../../y" fails at depth 0, and
  // "a/../y" fails because `..` follows a name.
  for (const std::string& component : split_components(target)) {
    if (component == "..") {
      if (named_seen || depth == 0) return false;
      --depth;
    } else {
      named_seen = true;
    }
  }
  return true;
}

std::string join_place(const std::vector<std::string>& place, size_t count) {
  std::string joined;
  // A `count` beyond the place is clamped; a, b, c with count 2 gives "a/b", and count 0 gives an
  // empty string.
  for (size_t i = 0; i < count && i < place.size(); ++i) {
    if (i > 0) joined += '/';
    joined += place[i];
  }
  return joined;
}

}  // namespace qos::update
