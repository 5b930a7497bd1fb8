/*
 * Compares an application directory with the list of entries it carries. compare_with_manifest
 * reads and parses that list, walks the tree through application_entries and sets one against the
 * other. The two check functions build on its result and fail on unlisted entries, while entries
 * that are merely missing do not make them fail. application_manifest_text produces the format
 * parse_manifest reads, so the two must change together.
 */
#include "update/install/app_manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "update/regular_file.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;

// A manifest lists a few hundred entries; anything far larger is not ours.
constexpr off_t kMaxManifestSize = 4 << 20;

Result<std::string> read_manifest(const fs::path& dir) {
  const fs::path path = dir / std::string(kAppManifestName);
  struct stat st {};
  // Another user may have put a FIFO or a link there (a shared installation).
  Result<int> opened = open_regular_file(path, O_RDONLY, &st);
  if (!opened) {
    return make_error("it holds no application manifest (" + std::string(kAppManifestName) + ": " +
                      opened.error().message + ")");
  }
  const int fd = *opened;
  std::string text;
  // The limit is 4194304 bytes, tested before memory is taken for the text.
  bool fits = st.st_size <= kMaxManifestSize;
  if (fits) {
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
      ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // An error or an early end of file leaves `got` short, so a partial manifest is refused
      // below instead of being parsed.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    fits = got == text.size();
  }
  ::close(fd);
  if (!fits) return make_error("its application manifest cannot be read");
  return text;
}

Result<std::set<std::string>> parse_manifest(std::string_view text) {
  const std::string header = std::string(kAppManifestHeader) + "\n";
  if (!text.starts_with(header) || !text.ends_with('\n'))
    return make_error("its application manifest is not one");
  std::set<std::string> listed;
  text.remove_prefix(header.size());
  while (!text.empty()) {
    // Never npos: the text was checked to end with a newline and each pass removes one whole line.
    size_t end = text.find('\n');
    listed.emplace(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return listed;
}

// Lists what lies below the directory `fd` (taken over and closed) after
// `prefix`; 0 or the errno that stopped it. Each directory is opened from
// its parent and kinds come from the listing: looking every path up from the
// top and stat-ing it made a walk of a few thousand entries six times slower.
int list_below(int fd, const std::string& prefix, std::vector<std::string>& entries) {
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    // Saved before close, which may overwrite errno. A failed fdopendir leaves the descriptor with
    // the caller; after success closedir closes it.
    const int error = errno;
    ::close(fd);
    return error;
  }
  int error = 0;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool directory = entry->d_type == DT_DIR;
    // Some filesystems report no kind in the listing, so only these entries cost a stat. It does
    // not follow links, so a link to a directory counts as a plain entry here too.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        break;
      }
      directory = S_ISDIR(st.st_mode);
    }
    std::string rel = prefix;
    rel += name;
    if (!directory) {
      entries.push_back(std::move(rel));
      continue;
    }
    rel += '/';
    // O_NOFOLLOW makes the open fail if the directory was replaced by a link since it was listed,
    // so the walk stays inside the tree.
    const int child =
        ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      error = errno;
      break;
    }
    // The directory comes before its contents, and `rel` is copied because it is also their
    // prefix: `bin/` leads to `bin/tool`.
    entries.push_back(rel);
    // The call owns `child` from here on. Leaving by break, not return, lets this level's listing
    // be closed.
    if ((error = list_below(child, rel, entries)) != 0) break;
  }
  ::closedir(listing);
  return error;
}

}  // namespace

Result<std::vector<std::string>> application_entries(const fs::path& dir) {
  std::vector<std::string> entries;
  // A link at `dir` itself is followed here; compare_with_manifest rules that out beforehand with
  // lstat.
  const int top = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int error = top < 0 ? errno : list_below(top, "", entries);
  if (error != 0) return make_error("cannot list `" + dir.string() + "`: " + std::strerror(error));
  // The listing comes in no fixed order; sorting makes the manifest text and the first reported
  // entry repeatable.
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string application_manifest_text(const std::vector<std::string>& entries) {
  std::string text = std::string(kAppManifestHeader) + "\n";
  for (const std::string& entry : entries) text += entry + "\n";
  return text;
}

Result<ManifestDifferences> compare_with_manifest(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return make_error("it is not a directory");
  QOS_TRY_ASSIGN(std::string text, read_manifest(dir));
  QOS_TRY_ASSIGN(std::set<std::string> listed, parse_manifest(text));
  QOS_TRY_ASSIGN(std::vector<std::string> entries, application_entries(dir));
  ManifestDifferences differences;
  // Taken before the loop below, which empties the set as it finds matches.
  differences.listed = listed.size();
  for (const std::string& entry : entries) {
    // Matches are struck off, so what stays in `listed` is missing from disk. With `a` and `b`
    // listed and `a` and `c` present, `c` is unlisted and `b` missing. The manifest file is an
    // entry too and must list its own name.
    if (!listed.erase(entry)) differences.unlisted.push_back(entry);
  }
  differences.missing.assign(listed.begin(), listed.end());
  return differences;
}

Result<void> check_manifest_lists_everything(const fs::path& dir) {
  QOS_TRY_ASSIGN(ManifestDifferences differences, compare_with_manifest(dir));
  if (!differences.unlisted.empty())
    return make_error("it holds `" + differences.unlisted.front() +
                      "`, which its application manifest does not list");
  return success();
}

Result<void> check_application_dir(const fs::path& dir) {
  Result<void> listed = check_manifest_lists_everything(dir);
  if (!listed)
    return make_error("Refusing to replace `" + dir.string() + "`: " + listed.error().message);
  return success();
}

}  // namespace qos::update
