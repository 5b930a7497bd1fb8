/*
 * Collects archive members in a list and writes them out with libarchive as one tar package held
 * in a string. The adding methods return the builder, so calls can be chained, and members are
 * written in the order of those calls. Paths, targets and modes are stored as given, without
 * checks, which lets a test describe members that a proper package would not contain. build()
 * leaves the list alone and can be called again.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace qos::update::testing {

// Builds release packages in memory, hostile ones included, with the same
// library the shell reads them with.
class ArchiveBuilder {
 public:
  enum class Compression { kGzip, kNone };

  ArchiveBuilder& dir(std::string path, mode_t mode = 0755, time_t mtime = kDefaultTime) {
    members_.push_back({std::move(path), AE_IFDIR, mode, mtime, "", "", ""});
    return *this;
  }
  ArchiveBuilder& file(std::string path, std::string content, mode_t mode = 0644,
                       time_t mtime = kDefaultTime) {
    members_.push_back({std::move(path), AE_IFREG, mode, mtime, std::move(content), "", ""});
    return *this;
  }
  ArchiveBuilder& symlink(std::string path, std::string target) {
    members_.push_back({std::move(path), AE_IFLNK, 0777, kDefaultTime, "", std::move(target), ""});
    return *this;
  }
  // A hard link is a regular file entry with a target and no content of its own.
  ArchiveBuilder& hardlink(std::string path, std::string target) {
    members_.push_back({std::move(path), AE_IFREG, 0644, kDefaultTime, "", "", std::move(target)});
    return *this;
  }
  ArchiveBuilder& special(std::string path, mode_t filetype) {
    members_.push_back({std::move(path), filetype, 0644, kDefaultTime, "", "", ""});
    return *this;
  }

  std::string build(Compression compression = Compression::kGzip) const {
    std::string out;
    archive* writer = archive_write_new();
    if (compression == Compression::kGzip) archive_write_add_filter_gzip(writer);
    // Filter and format have to be chosen before the archive is opened.
    archive_write_set_format_pax_restricted(writer);
    archive_write_open(writer, &out, nullptr, &append, nullptr);
    for (const Member& m : members_) {
      archive_entry* entry = archive_entry_new();
      archive_entry_set_pathname(entry, m.path.c_str());
      archive_entry_set_filetype(entry, m.type);
      archive_entry_set_perm(entry, m.mode);
      archive_entry_set_mtime(entry, m.mtime, 0);
      // Ownership a shell must never apply.
      archive_entry_set_uid(entry, 4242);
      archive_entry_set_gid(entry, 4242);
      archive_entry_set_uname(entry, "nobody-here");
      archive_entry_set_gname(entry, "nobody-here");
      if (!m.link.empty()) archive_entry_set_symlink(entry, m.link.c_str());
      if (!m.hardlink.empty()) archive_entry_set_hardlink(entry, m.hardlink.c_str());
      // Other kinds of special file get no device number.
      if (m.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
      // The size goes into the header, ahead of the data, so it must match the bytes written
      // below. Links, directories and special files carry none and get 0.
      archive_entry_set_size(entry, m.type == AE_IFREG && m.hardlink.empty()
                                        ? static_cast<la_int64_t>(m.content.size())
                                        : 0);
      archive_write_header(writer, entry);
      if (!m.content.empty()) archive_write_data(writer, m.content.data(), m.content.size());
      archive_entry_free(entry);
    }
    // Closing writes the end of the archive and whatever the compressor still holds, so `out` is
    // complete only after this.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
  }

  static constexpr time_t kDefaultTime = 1000000000;  // 2001-09-09

 private:
  // The adding methods fill this by position, so the order of the fields matters. An empty `link`
  // or `hardlink` means that the entry has none.
  struct Member {
    std::string path;
    mode_t type;
    mode_t mode;
    time_t mtime;
    std::string content;
    std::string link;
    std::string hardlink;
  };

  // Called by libarchive for each block of output, with `out` being build()'s string. Returning
  // the full size reports the whole block as written.
  static la_ssize_t append(archive*, void* out, const void* data, size_t size) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
  }

  std::vector<Member> members_;
};

}  // namespace qos::update::testing
