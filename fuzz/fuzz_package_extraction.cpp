// Bytes as a release package, extracted into <parent>/run/into with a fresh
// run directory each time. Whatever the outcome, the parent must hold `run`
// and its own working-directory marker alone, `run` must hold `into` alone,
// and below `into` there may be only
// files, directories and links that resolve inside it. Bytes that are not gzip
// data are compressed first, so that mutations reach the tar reader instead of
// dying in the deflate stream.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "update/install/package_extractor.h"
#include "update/install/work_dir.h"

namespace {

namespace upd = qos::update;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_package_extraction: %s\n", what.c_str());
  std::abort();
}

la_ssize_t append(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

std::string gzip(std::string_view bytes) {
  std::string out;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_raw(writer);
  archive_write_set_bytes_in_last_block(writer, 1);
  archive_write_open(writer, &out, nullptr, &append, nullptr);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  if (archive_write_header(writer, entry) != ARCHIVE_OK ||
      archive_write_data(writer, bytes.data(), bytes.size()) !=
          static_cast<la_ssize_t>(bytes.size()) ||
      archive_write_close(writer) != ARCHIVE_OK)
    fail("cannot compress the input");
  archive_entry_free(entry);
  archive_write_free(writer);
  return out;
}

// An open directory, reached without following a link.
class Dir {
 public:
  // The archive may have left any mode on `name`, so it is opened up first.
  static Dir open(int parent, const char* name) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      fail(std::string("not a directory: ") + name);
    ::fchmodat(parent, name, 0700, 0);
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) fail(std::string("cannot open the directory ") + name);
    return Dir(dir);
  }
  Dir(Dir&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir() {
    if (dir_) ::closedir(dir_);
  }

  int fd() const { return ::dirfd(dir_); }

  std::vector<std::string> names() {
    ::rewinddir(dir_);
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(dir_)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") found.emplace_back(name);
    }
    return found;
  }

 private:
  explicit Dir(DIR* dir) : dir_(dir) {}
  DIR* dir_;
};

void expect_only(Dir& dir, std::string_view path, std::vector<std::string> expected) {
  std::vector<std::string> names = dir.names();
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  if (names != expected) {
    std::string listed;
    for (const std::string& n : names) listed += " `" + n + "`";
    fail("written outside the extraction directory: " + std::string(path) + " holds" + listed);
  }
}

// Where the target of a link `depth` directories below `into` leads, judged
// from its text alone: false when it climbs above `into` or is absolute.
bool lexically_inside(std::string_view target, size_t depth) {
  if (target.starts_with('/')) return false;
  size_t level = depth;
  while (!target.empty()) {
    const size_t slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    target.remove_prefix(slash == std::string_view::npos ? target.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      ++level;
    } else if (level-- == 0) {
      return false;
    }
  }
  return true;
}

// Resolves the link at `path` (relative to `into`) as the kernel would,
// refusing any step above `into`. Through other links this sees what the
// text alone cannot; a dangling link is left to the text.
bool inside(int into, const std::string& path, std::string_view target, size_t depth) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH;
  const long fd = ::syscall(SYS_openat2, into, path.c_str(), &how, sizeof how);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    return true;
  }
  if (errno == EXDEV) return false;
  return lexically_inside(target, depth);
}

// Every member below `dir` must be a file with one name, a directory, or a
// link that stays inside `into`. `prefix` is the path of `dir` within `into`.
void check_tree(int into, Dir& dir, const std::string& prefix, size_t depth) {
  for (const std::string& name : dir.names()) {
    const std::string path = prefix + name;
    struct stat st {};
    if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      fail("cannot inspect " + path);
    if (S_ISDIR(st.st_mode)) {
      Dir sub = Dir::open(dir.fd(), name.c_str());
      check_tree(into, sub, path + "/", depth + 1);
    } else if (S_ISLNK(st.st_mode)) {
      std::string target(4096, '\0');
      const ssize_t length = ::readlinkat(dir.fd(), name.c_str(), target.data(), target.size());
      if (length < 0) fail("cannot read the link " + path);
      target.resize(static_cast<size_t>(length));
      if (!inside(into, path, target, depth)) fail("the link " + path + " leads out to " + target);
    } else if (!S_ISREG(st.st_mode)) {
      fail("neither file, directory nor link: " + path);
    } else if (st.st_nlink != 1) {
      fail("a hard link was written: " + path);
    }
  }
}

// Empties `dir`, never following a link.
void remove_below(Dir& dir) {
  for (const std::string& name : dir.names()) {
    struct stat st {};
    if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      fail("cannot inspect " + name);
    if (S_ISDIR(st.st_mode)) {
      Dir sub = Dir::open(dir.fd(), name.c_str());
      remove_below(sub);
    }
    if (::unlinkat(dir.fd(), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
      fail("cannot remove " + name);
  }
}

upd::WorkDir make_parent() {
  auto dir = upd::WorkDir::create("qos-fuzz-extract-");
  if (!dir) fail("cannot make the parent directory: " + dir.error().message);
  return std::move(dir).value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // libFuzzer's entry point carries no context, so the one parent directory
  // for every run lives here; it is removed at exit.
  static const upd::WorkDir parent_dir = make_parent();

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string package = input.starts_with("\x1f\x8b") ? std::string(input) : gzip(input);

  Dir parent = Dir::open(AT_FDCWD, parent_dir.path().c_str());
  if (::mkdirat(parent.fd(), "run", 0700) != 0) fail("cannot make the run directory");
  Dir run = Dir::open(parent.fd(), "run");
  if (::mkdirat(run.fd(), "into", 0700) != 0) fail("cannot make the extraction directory");

  (void)upd::extract_package(package, parent_dir.path() / "run" / "into");

  expect_only(parent, "the parent directory", {"run", std::string(upd::kWorkDirMarkerName)});
  expect_only(run, "the run directory", {"into"});
  {
    Dir into = Dir::open(run.fd(), "into");
    check_tree(into.fd(), into, "", 0);
    remove_below(into);
  }
  remove_below(run);
  if (::unlinkat(parent.fd(), "run", AT_REMOVEDIR) != 0) fail("cannot remove the run directory");
  return 0;
}
