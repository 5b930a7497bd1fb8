#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qos::bridge::path {

// POSIX path text operations, as the page's path module offers them.
// `normalize`, `join` and `resolve` follow the usual script-side rules (`.`
// and `..` resolved, repeated separators collapsed, a trailing separator
// kept); `dirname`, `extname` and `basename` look at the last component.

std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
bool is_absolute(std::string_view path);

// The path without its last component ("/a/b" -> "/a", "a" -> "").
Result<std::string> dirname(std::string_view path);
// The extension without its dot ("a.tar.gz" -> "gz"); none for ".profile".
Result<std::string> extname(std::string_view path);
// The last component, with every occurrence of `ext` removed when given.
Result<std::string> basename(std::string_view path, const std::optional<std::string>& ext);

}  // namespace qos::bridge::path
