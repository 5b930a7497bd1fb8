/*
 * Unpacks a gzip-compressed tar held in memory into an existing directory, working relative to
 * open directory descriptors. `extract_package` sets up the reader, passes each entry to
 * `Extractor::write_member` in archive order, and calls `finish` once at the end. The extractor
 * remembers the kind of each path it made, checks later members against that record, and holds
 * back directory attributes until `finish`. The first error ends the extraction and leaves on disk
 * what was already written.
 */
#include "update/install/package_extractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "update/install/archive_error.h"
#include "update/install/member_path.h"
#include "update/install/package_inflater.h"

namespace qos::update {
namespace {

constexpr size_t kReadBufferSize = 32 * 1024;
constexpr mode_t kPermissionBits = 0777;

enum class Kind { kFile, kDirectory, kSymlink };

Error os_error(int code) { return make_error(std::strerror(code)); }

Error refused(std::string_view member, std::string_view reason) {
  return make_error("Refused to extract the archive member `" + std::string(member) +
                    "`: " + std::string(reason));
}

// Sole owner of a descriptor, with -1 for none. Declaring the moves removes the copies, so two
// objects cannot close the same number.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  // Swapping hands the old descriptor to `other`, whose destructor closes it. In `open_parent`
  // this is how each directory is released once the next one is open.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the outcome: a delayed write error shows up here.
  int close_checked() {
    // Cleared before closing so that the destructor does not close the number a second time, when
    // it might already belong to another file.
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The attributes a directory gets once everything below it is written: its
// mode could forbid our own writes, and each write would move its time.
struct DirectoryAttributes {
  std::string place;  // empty for the bundle directory itself
  mode_t mode;
  std::optional<timespec> mtime;
};

// An entry without a time stays distinct from one dated at second 0; the former leaves the time on
// disk alone.
std::optional<timespec> entry_mtime(archive_entry* entry) {
  if (!archive_entry_mtime_is_set(entry)) return std::nullopt;
  return timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
}

// The UTF-8 form is null when the name cannot be converted; the raw bytes are used then.
const char* entry_text(const char* utf8, const char* raw) { return utf8 ? utf8 : raw; }

// Borrows the reader and owns the root descriptor. Call `write_member` right after its header is
// read, since file data comes from the reader's current entry, and `finish` after the last member.
class Extractor {
 public:
  Extractor(archive* reader, Fd root) : reader_(reader), root_(std::move(root)) {}

  Result<void> write_member(archive_entry* entry) {
    const char* name =
        entry_text(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
    if (!name) return make_error("an archive member has no readable path");
    std::string member = name;

    // Tested before the file type, because a hard link entry can report itself as a regular file.
    if (archive_entry_hardlink(entry) || archive_entry_hardlink_utf8(entry))
      return refused(member, "hard links are not supported");
    std::optional<Kind> kind;
    switch (archive_entry_filetype(entry)) {
      case AE_IFREG: kind = Kind::kFile; break;
      case AE_IFDIR: kind = Kind::kDirectory; break;
      case AE_IFLNK: kind = Kind::kSymlink; break;
      default: return refused(member, "only files, directories and symbolic links are supported");
    }

    auto place_result = member_place(member);
    if (!place_result) return refused(member, place_result.error().message);
    std::vector<std::string> place = std::move(place_result).value();
    // The mask drops the set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755.
    mode_t mode = archive_entry_perm(entry) & kPermissionBits;

    // An empty place is the archive's first directory, such as "app/". A file at the top level,
    // such as "README", ends up here too and is refused.
    if (place.empty()) {
      if (*kind != Kind::kDirectory)
        return refused(member, "it is not inside the bundle directory");
      root_attributes_ = DirectoryAttributes{"", mode, entry_mtime(entry)};
      return success();
    }

    QOS_TRY_ASSIGN(Fd parent, open_parent(member, place));
    std::string full = join_place(place, place.size());
    auto existing = written_.find(full);
    // A repeat of the same kind is accepted: a later file or link replaces the earlier one, while
    // a directory stays and gets the later attributes.
    if (existing != written_.end() && existing->second != *kind)
      return refused(member, "the same path appears earlier as another kind of member");
    bool exists = existing != written_.end();
    const std::string& leaf = place.back();

    switch (*kind) {
      case Kind::kDirectory: {
        // 0755 is provisional and lets members be written below; the entry's own mode waits for
        // `finish`. A directory that `open_parent` already made counts as existing here.
        if (!exists && ::mkdirat(parent.get(), leaf.c_str(), 0755) != 0) return os_error(errno);
        written_[full] = Kind::kDirectory;
        directories_.push_back(DirectoryAttributes{full, mode, entry_mtime(entry)});
        return success();
      }
      case Kind::kFile: {
        // The earlier file has to go first, because `write_file` creates with `O_EXCL` and would
        // fail on it.
        if (exists && ::unlinkat(parent.get(), leaf.c_str(), 0) != 0) return os_error(errno);
        written_[full] = Kind::kFile;
        return write_file(parent, leaf, mode, entry_mtime(entry));
      }
      case Kind::kSymlink: {
        const char* target =
            entry_text(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry));
        if (!target || !link_target_stays_inside(place, target))
          return refused(member, "its link target leaves the bundle");
        if (exists && ::unlinkat(parent.get(), leaf.c_str(), 0) != 0) return os_error(errno);
        if (::symlinkat(target, parent.get(), leaf.c_str()) != 0) return os_error(errno);
        written_[full] = Kind::kSymlink;
        if (auto mtime = entry_mtime(entry)) {
          // `UTIME_OMIT` leaves the access time as it is. The no-follow flag dates the link
          // itself, whose target may not have been extracted yet.
          timespec times[2] = {{0, UTIME_OMIT}, *mtime};
          if (::utimensat(parent.get(), leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return os_error(errno);
        }
        return success();
      }
    }
    return success();
  }

  // Directory modes and times, deepest first so that a parent's time is set
  // after its children stop changing it; the bundle directory itself last.
  Result<void> finish() {
    // Depth is the number of slashes, so "a/b/c" (2) comes before "a/b" (1) and "a" (0). The
    // stable sort keeps archive order among equals, so the last entry of a repeated directory
    // wins.
    std::stable_sort(directories_.begin(), directories_.end(),
                     [](const DirectoryAttributes& a, const DirectoryAttributes& b) {
                       return std::count(a.place.begin(), a.place.end(), '/') >
                              std::count(b.place.begin(), b.place.end(), '/');
                     });
    for (const DirectoryAttributes& dir : directories_) {
      // The path is resolved from the root, so the parents must still be searchable. Deepest first
      // ensures that, as a parent's final mode may take that permission away.
      if (::fchmodat(root_.get(), dir.place.c_str(), dir.mode, 0) != 0) return os_error(errno);
      if (dir.mtime) {
        timespec times[2] = {{0, UTIME_OMIT}, *dir.mtime};
        if (::utimensat(root_.get(), dir.place.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
          return os_error(errno);
      }
    }
    if (root_attributes_) {
      if (::fchmod(root_.get(), root_attributes_->mode) != 0) return os_error(errno);
      if (root_attributes_->mtime) {
        timespec times[2] = {{0, UTIME_OMIT}, *root_attributes_->mtime};
        if (::futimens(root_.get(), times) != 0) return os_error(errno);
      }
    }
    return success();
  }

 private:
  // Opens (creating as needed) every directory above the member, one
  // component at a time and never through a symbolic link.
  Result<Fd> open_parent(const std::string& member, const std::vector<std::string>& place) {
    // A duplicate, because `current` is closed as the walk moves on and `root_` must stay open for
    // later members.
    Fd current(::dup(root_.get()));
    if (!current.valid()) return os_error(errno);
    // Stops before the leaf. A place of one component skips the loop and gets the bundle directory
    // itself.
    for (size_t i = 0; i + 1 < place.size(); ++i) {
      std::string prefix = join_place(place, i + 1);
      auto known = written_.find(prefix);
      if (known != written_.end() && known->second == Kind::kSymlink)
        return refused(member, "its path passes through a symbolic link");
      if (known != written_.end() && known->second == Kind::kFile)
        return refused(member, "the same path appears earlier as another kind of member");
      if (known == written_.end()) {
        // A directory already on disk is tolerated; if something else has that name, the open
        // below fails.
        if (::mkdirat(current.get(), place[i].c_str(), 0755) != 0 && errno != EEXIST)
          return os_error(errno);
        written_[prefix] = Kind::kDirectory;
      }
      // `O_NOFOLLOW` guards only the last component of a path, which is why each step opens a
      // single name relative to the previous descriptor.
      Fd next(::openat(current.get(), place[i].c_str(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.valid()) return os_error(errno);
      current = std::move(next);
    }
    return current;
  }

  Result<void> write_file(const Fd& parent, const std::string& leaf, mode_t mode,
                          std::optional<timespec> mtime) {
    // Created with 0600, so other users cannot open the file while it is incomplete. `O_EXCL`
    // makes an existing leaf an error instead of overwriting it.
    Fd file(::openat(parent.get(), leaf.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return os_error(errno);
    std::unique_ptr<char[]> buffer(new char[kReadBufferSize]);
    for (;;) {
      la_ssize_t got = archive_read_data(reader_, buffer.get(), kReadBufferSize);
      if (got < 0) return make_error(archive_error_text(reader_));
      if (got == 0) break;
      const char* data = buffer.get();
      size_t left = static_cast<size_t>(got);
      while (left > 0) {
        // `write` may take fewer bytes than asked, so the loop advances by what was taken; an
        // interrupted call is simply repeated.
        ssize_t written = ::write(file.get(), data, left);
        if (written < 0) {
          if (errno == EINTR) continue;
          return os_error(errno);
        }
        data += written;
        left -= static_cast<size_t>(written);
      }
    }
    // `fchmod` ignores the umask, so the file gets exactly the masked archive mode. The time is
    // set after the last write, which would otherwise change it.
    if (::fchmod(file.get(), mode) != 0) return os_error(errno);
    if (mtime) {
      timespec times[2] = {{0, UTIME_OMIT}, *mtime};
      if (::futimens(file.get(), times) != 0) return os_error(errno);
    }
    if (int error = file.close_checked()) return os_error(error);
    return success();
  }

  archive* reader_;
  Fd root_;
  // Keyed by the joined place, such as "lib/x.so", without the archive's first directory. Parents
  // created without an entry of their own are recorded too.
  std::map<std::string, Kind> written_;
  std::vector<DirectoryAttributes> directories_;
  // Stays unset when the archive has no entry for its first directory; `finish` then leaves the
  // bundle directory's mode and time alone.
  std::optional<DirectoryAttributes> root_attributes_;
};

Error archive_failure(archive* reader) { return make_error(archive_error_text(reader)); }

// Without a gzip layer the reader would take a bare tar as well. (The
// inflater takes only gzip.)
Result<void> require_gzip(archive* reader) {
  if (archive_filter_code(reader, 0) == ARCHIVE_FILTER_GZIP) return success();
  return make_error("the package is not a gzip-compressed archive");
}

}  // namespace

Result<void> extract_package(std::string_view package, const std::filesystem::path& into) {
  // Declared first: the reader below reads from it until it is freed.
  std::unique_ptr<PackageInflater> inflater = PackageInflater::start(package);
  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  if (!reader) return os_error(ENOMEM);
  archive_read_support_format_tar(reader.get());
  // Without an inflater, libarchive decompresses the package itself, and the gzip layer has to be
  // checked separately below.
  if (inflater) {
    if (inflater->open_reader(reader.get()) != ARCHIVE_OK) return archive_failure(reader.get());
  } else {
    archive_read_support_filter_gzip(reader.get());
    if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
      return archive_failure(reader.get());
  }

  // The target directory must already exist and must not itself be a symbolic link.
  Fd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.valid()) return os_error(errno);
  Extractor extractor(reader.get(), std::move(root));

  for (;;) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // A warning still delivers a usable entry, so only worse results end the extraction.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return archive_failure(reader.get());
    if (!inflater) QOS_TRY(require_gzip(reader.get()));
    QOS_TRY(extractor.write_member(entry));
  }
  // Repeated for an archive without members, where the loop ends before its own check is reached.
  if (!inflater) QOS_TRY(require_gzip(reader.get()));
  return extractor.finish();
}

}  // namespace qos::update
