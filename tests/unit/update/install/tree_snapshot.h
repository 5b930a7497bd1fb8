#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

namespace qos::update::testing {

// Everything below a directory, as relative path -> kind, mode and content
// (or link target), so two trees can be compared exactly.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  if (!fs::exists(fs::symlink_status(root))) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& p = it->path();
    // The marker of a working directory used as the test's sandbox.
    if (it.depth() == 0 && p.filename() == ".quintara-work") continue;
    struct stat st {};
    ::lstat(p.c_str(), &st);
    std::string mode = std::to_string(st.st_mode & 07777);
    std::string rel = p.lexically_relative(root).generic_string();
    if (S_ISLNK(st.st_mode)) {
      tree[rel] = "link " + fs::read_symlink(p).string();
    } else if (S_ISDIR(st.st_mode)) {
      tree[rel] = "dir " + mode;
    } else {
      std::ifstream in(p, std::ios::binary);
      std::string content(std::istreambuf_iterator<char>(in), {});
      // Large contents are compared by size and a checksum, to keep failures readable.
      if (content.size() > 256)
        content = "size " + std::to_string(content.size()) + " hash " +
                  std::to_string(std::hash<std::string>{}(content));
      tree[rel] = "file " + mode + " " + content;
    }
  }
  return tree;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace qos::update::testing
