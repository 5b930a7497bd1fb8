#include "update/package_bytes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

namespace qos::update {
namespace {

// The byte at `offset` of the pattern every case writes.
char pattern_at(std::size_t offset) {
  return static_cast<char>('a' + (offset * 7 + offset / 4099) % 26);
}

// Growing by appends moves the bytes from heap to mapped memory and between
// mappings; each move must keep every byte and free the old block the way it
// was taken (the sanitizers see a mismatch).
TEST(PackageBytes, KeepsEveryByteAcrossGrowthFromHeapToMappedMemory) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const struct {
    const char* name;
    std::size_t reserve;
    std::size_t total;
    std::size_t piece;
  } cases[] = {
      {"small, never mapped", 0, 100 * 1024, 1000},
      {"just below the mapped size", 0, 2 * kMiB - 2, 64 * 1024},
      {"grows past the mapped size", 0, 9 * kMiB + 5, 64 * 1024},
      {"reserved from an announced length", 40 * kMiB, 40 * kMiB, 64 * 1024 + 3},
      {"announced length smaller than the body", 3 * kMiB, 7 * kMiB, 16 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackageBytes bytes;
    bytes.reserve(c.reserve);
    std::string piece;
    while (bytes.size() < c.total) {
      piece.clear();
      const std::size_t length = std::min(c.piece, c.total - bytes.size());
      for (std::size_t i = 0; i < length; ++i) piece.push_back(pattern_at(bytes.size() + i));
      bytes.append(piece);
    }
    ASSERT_EQ(bytes.size(), c.total);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) wrong += bytes[i] != pattern_at(i);
    EXPECT_EQ(wrong, 0u);

    PackageBytes moved = std::move(bytes);
    EXPECT_EQ(moved.size(), c.total);
    PackageBytes copy = moved;
    EXPECT_EQ(std::string_view(copy), std::string_view(moved));
  }
}

}  // namespace
}  // namespace qos::update
