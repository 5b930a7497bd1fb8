#pragma once

#include <cstddef>
#include <string>

namespace qos::update {

// Buffers of megabytes come straight from the kernel, marked for huge pages:
// filling a package of tens of megabytes one small page at a time takes
// longer than fetching it. Smaller ones come from the heap. Throws
// std::bad_alloc when the memory is not there.
void* allocate_buffer(std::size_t bytes);
void release_buffer(void* memory, std::size_t bytes) noexcept;

template <typename T>
struct BufferAllocator {
  using value_type = T;

  BufferAllocator() = default;
  template <typename U>
  BufferAllocator(const BufferAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) { return static_cast<T*>(allocate_buffer(count * sizeof(T))); }
  void deallocate(T* memory, std::size_t count) noexcept {
    release_buffer(memory, count * sizeof(T));
  }
  friend bool operator==(const BufferAllocator&, const BufferAllocator&) { return true; }
};

// A downloaded package's bytes.
using PackageBytes = std::basic_string<char, std::char_traits<char>, BufferAllocator<char>>;

}  // namespace qos::update
