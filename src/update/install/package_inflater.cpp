/*
 * Decompresses a gzip package on a background thread and lends the plain bytes to a libarchive
 * reader through a ring of blocks. inflate() fills blocks and next_block() hands them out one at a
 * time; the counters, guarded by mutex_, keep returned_ <= taken_ <= filled_. Destruction sets
 * stopping_ and joins the thread, which finishes at most the block it is reading.
 */
#include "update/install/package_inflater.h"

#include <exception>

#include "update/install/archive_error.h"

namespace qos::update {

// The raw format also accepts data that is not compressed, so the filter code check is what turns
// away a package without a gzip layer.
std::unique_ptr<PackageInflater> PackageInflater::start(std::string_view package) {
  ArchivePtr inflater(archive_read_new());
  if (!inflater) return nullptr;
  archive_read_support_filter_gzip(inflater.get());
  archive_read_support_format_raw(inflater.get());
  archive_entry* entry = nullptr;
  if (archive_read_open_memory(inflater.get(), package.data(), package.size()) != ARCHIVE_OK ||
      archive_read_next_header(inflater.get(), &entry) != ARCHIVE_OK ||
      archive_filter_code(inflater.get(), 0) != ARCHIVE_FILTER_GZIP) {
    return nullptr;
  }
  try {
    return std::unique_ptr<PackageInflater>(new PackageInflater(std::move(inflater)));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// thread_ is the last member declared, so the mutex, counters and blocks exist before inflate()
// can touch them.
PackageInflater::PackageInflater(ArchivePtr inflater)
    : inflater_(std::move(inflater)), thread_([this] { inflate(); }) {}

PackageInflater::~PackageInflater() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PackageInflater::inflate() {
  for (;;) {
    Block* block = nullptr;
    {
      std::unique_lock lock(mutex_);
      // With 4 blocks, filled_ 4 and returned_ 0 wait here; once returned_ is 1, the next block
      // goes to slot 4 % 4 = 0.
      changed_.wait(lock, [this] { return stopping_ || filled_ - returned_ < kBlocks; });
      if (stopping_) return;
      block = &blocks_[filled_ % kBlocks];
    }
    // Runs unlocked, because the reader cannot reach this slot until filled_ counts it.
    const la_ssize_t got = archive_read_data(inflater_.get(), block->bytes.get(), kBlockSize);
    {
      std::lock_guard lock(mutex_);
      if (got <= 0) {
        ended_ = true;
        if (got < 0) {
          error_number_ = archive_errno(inflater_.get());
          error_ = archive_error_text(inflater_.get());
        }
      } else {
        block->length = static_cast<size_t>(got);
        ++filled_;
      }
    }
    changed_.notify_all();
    if (got <= 0) return;
  }
}

la_ssize_t PackageInflater::next_block(archive* reader, const void** data) {
  std::unique_lock lock(mutex_);
  // The reader is done with the block it took last.
  if (taken_ > returned_) {
    returned_ = taken_;
    changed_.notify_all();
  }
  changed_.wait(lock, [this] { return filled_ > taken_ || ended_; });
  // Checked before the error, so blocks filled ahead of a fault are still delivered first.
  if (filled_ > taken_) {
    const Block& block = blocks_[taken_++ % kBlocks];
    *data = block.bytes.get();
    return static_cast<la_ssize_t>(block.length);
  }
  if (error_ != nullptr) {
    archive_set_error(reader, error_number_, "%s", error_);
    return ARCHIVE_FATAL;
  }
  return 0;
}

la_ssize_t PackageInflater::read_callback(archive* reader, void* self, const void** data) {
  return static_cast<PackageInflater*>(self)->next_block(reader, data);
}

int PackageInflater::open_reader(archive* reader) {
  return archive_read_open(reader, this, nullptr, &PackageInflater::read_callback, nullptr);
}

}  // namespace qos::update
