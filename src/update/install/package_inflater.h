#pragma once

#include <archive.h>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace qos::update {

// The package's gzip layer inflated on a thread of its own, so that
// decompression runs beside the file writes, as it would in a pipe from a
// second process. A fault in the stream reaches the reader with the same
// text, at the same place in the stream, as if the reader inflated it.
class PackageInflater {
 public:
  // Null when the package has no readable gzip layer or no thread can be
  // had: reading the package in one piece then does the work, and names any
  // fault as it always has.
  static std::unique_ptr<PackageInflater> start(std::string_view package);
  ~PackageInflater();
  PackageInflater(const PackageInflater&) = delete;
  PackageInflater& operator=(const PackageInflater&) = delete;

  // Opens `reader` (its formats set, no filter) on the inflated bytes. The
  // inflater must outlive the reader's use.
  int open_reader(archive* reader);

 private:
  static constexpr size_t kBlocks = 4;
  static constexpr size_t kBlockSize = 256 * 1024;

  struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
  };
  using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

  explicit PackageInflater(ArchivePtr inflater);
  void inflate();
  la_ssize_t next_block(archive* reader, const void** data);
  static la_ssize_t read_callback(archive* reader, void* self, const void** data);

  struct Block {
    std::unique_ptr<char[]> bytes{new char[kBlockSize]};
    size_t length = 0;
  };

  ArchivePtr inflater_;  // used by the inflating thread only, once it runs
  std::array<Block, kBlocks> blocks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t filled_ = 0;    // blocks the inflater has filled
  size_t taken_ = 0;     // blocks the reader has taken
  size_t returned_ = 0;  // blocks the reader is done with
  bool ended_ = false;   // the stream's end or a fault
  bool stopping_ = false;
  int error_number_ = 0;
  // Set with a fault; the inflater's own text (nothing is allocated on the
  // inflating thread), valid while the inflater lives.
  const char* error_ = nullptr;
  std::thread thread_;
};

}  // namespace qos::update
