/*
 * Hands out raw buffers from the heap or straight from the kernel, choosing by size alone.
 */
#include "update/package_bytes.h"

#include <sys/mman.h>

#include <new>

namespace qos::update {
namespace {

// 2 << 20 is 2,097,152 bytes; a buffer of exactly this size is already mapped.
constexpr std::size_t kMappedFrom = std::size_t{2} << 20;

}  // namespace

void* allocate_buffer(std::size_t bytes) {
  if (bytes < kMappedFrom) return ::operator new(bytes);
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  // Only advice: without it the buffer still works, in small pages.
  ::madvise(memory, bytes, MADV_HUGEPAGE);
#endif
  return memory;
}

void release_buffer(void* memory, std::size_t bytes) noexcept {
  // Nothing records where a buffer came from, so `bytes` must equal the size given to
  // allocate_buffer; another size could pick the wrong way to free it.
  if (bytes < kMappedFrom) {
    ::operator delete(memory);
    return;
  }
  ::munmap(memory, bytes);
}

}  // namespace qos::update
