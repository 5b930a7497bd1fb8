/*
 * Checks the 64-byte version marker from both ends: building one from a version string, and
 * finding it again in a byte buffer or a file. The expected bytes are spelled out by a local
 * helper, so the builder is compared with text it did not produce. File cases write their input to
 * a work directory first, while the last test reads executables that the build must already have
 * produced.
 */
#include "update/version_marker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "unit/update/install/fifo_guard.h"
#include "update/install/work_dir.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;

std::string padded(std::string text) {
  // Also cuts longer text down to 64 bytes, so an overlong marker would go unnoticed here.
  text.resize(64, '_');
  return text;
}

std::optional<std::string> marker_text(std::string_view version) {
  std::optional<VersionMarker> marker = version_marker_for(version);
  if (!marker) return std::nullopt;
  // The explicit length takes the whole marker without relying on a terminating zero.
  return std::string(marker->bytes, kVersionMarkerSize);
}

TEST(VersionMarker, IsSixtyFourBytesOfPrefixVersionAndPadding) {
  EXPECT_EQ(marker_text("0.5.1"), padded("QOS-VERSION:0.5.1"));
  EXPECT_EQ(marker_text("1.0.0-beta.2+build.7"), padded("QOS-VERSION:1.0.0-beta.2+build.7"));
  // The prefix takes 12 bytes, so 52 characters fill the marker with no padding left, and 53 would
  // need 65.
  EXPECT_EQ(marker_text(std::string(52, '9')), "QOS-VERSION:" + std::string(52, '9'));
  // An underscore is the padding byte, so a version holding one could not be told from its
  // padding.
  for (const char* refused : {"", "0.5.1_rc", "0.5 1", "0.5.1\n"})
    EXPECT_EQ(marker_text(refused), std::nullopt) << refused;
  EXPECT_EQ(marker_text(std::string(53, '9')), std::nullopt);
  // What the shell's build makes, and what the reader finds in it.
  constexpr std::optional<VersionMarker> at_compile_time = version_marker_for("2.0.0-rc.1");
  static_assert(at_compile_time.has_value());
  EXPECT_EQ(find_version_marker(std::string_view(at_compile_time->bytes, kVersionMarkerSize)),
            "2.0.0-rc.1");
}

TEST(VersionMarker, FoundAmongOtherBytes) {
  struct Case {
    const char* name;
    // Explicit lengths in the cases below keep the zero bytes, which a plain literal would end at.
    std::string bytes;
    std::optional<std::string> version;
  } cases[] = {
      {"alone", padded("QOS-VERSION:0.5.1"), "0.5.1"},
      {"inside a binary",
       std::string("\x7f"
                   "ELF\0\0",
                   6) +
           padded("QOS-VERSION:2.0.0") + std::string(9, '\0'),
       "2.0.0"},
      {"after a bare prefix", std::string("QOS-VERSION:\0\0\0", 15) + padded("QOS-VERSION:0.6.0"),
       "0.6.0"},
      {"cut short at the end", padded("QOS-VERSION:0.5.1").substr(0, 63), std::nullopt},
      {"padding broken by another byte", padded("QOS-VERSION:0.5.1").replace(40, 1, "x"),
       std::nullopt},
      {"no version before the padding", padded("QOS-VERSION:"), std::nullopt},
      {"nothing like it", std::string(200, 'Q'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_version_marker(c.bytes), c.version) << c.name;
}

TEST(VersionMarker, ReadFromAFileAcrossItsBlocks) {
  auto dir = WorkDir::create("qos-marker-test-");
  ASSERT_TRUE(dir.ok());
  // The marker straddles the reader's 64 KiB blocks.
  const fs::path file = dir->path() / "exe";
  // The marker starts at 65516, leaving 20 bytes in the first block and 44 in the second. The
  // temporary stream closes at the end of the statement, so the data is written before the read.
  std::ofstream(file, std::ios::binary)
      << std::string(65536 - 20, '\0') << padded("QOS-VERSION:3.1.4") << std::string(5000, '\0');
  EXPECT_EQ(read_version_marker(file).value(), "3.1.4");
  // Reopening truncates the file, so the earlier marker is gone.
  std::ofstream(file, std::ios::binary) << std::string(70000, 'Q');
  EXPECT_EQ(read_version_marker(file).error().message,
            "`" + file.native() + "` carries no version marker");
  EXPECT_FALSE(read_version_marker(dir->path() / "missing").ok());
}

// What another user may put where an executable is expected: never read
// through, never waited on.
TEST(VersionMarker, OnlyARegularFileIsRead) {
  auto dir = WorkDir::create("qos-marker-test-");
  ASSERT_TRUE(dir.ok());
  const fs::path real = dir->path() / "real";
  std::ofstream(real, std::ios::binary) << padded("QOS-VERSION:3.1.4");
  const fs::path link = dir->path() / "link";
  fs::create_symlink(real, link);
  const fs::path fifo = dir->path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // The target holds a valid marker, so the failure comes from the link itself.
  EXPECT_FALSE(read_version_marker(link).ok());
  // This placeholder fails the message check below if the read never assigns a result.
  Result<std::string> from_fifo = make_error("not read");
  EXPECT_TRUE(testing::returns_despite_fifo(fifo, [&] { from_fifo = read_version_marker(fifo); }));
  ASSERT_FALSE(from_fifo.ok());
  EXPECT_EQ(from_fifo.error().message, "cannot read `" + fifo.native() + "`: not a regular file");
}

TEST(VersionMarker, EachBuiltShellCarriesItsOwnVersion) {
  const fs::path build = QOS_TEST_BINARY_DIR;
  EXPECT_EQ(read_version_marker(build / "src" / "quintara-os").value(), "0.5.0");
  EXPECT_EQ(read_version_marker(build / "tests" / "quintara-os-0.5.1").value(), "0.5.1");
  // The reader returns the text as it stands, without requiring numbers and dots.
  EXPECT_EQ(read_version_marker(build / "tests" / "quintara-os-bad-version").value(),
            "not-a-version");
}

}  // namespace
}  // namespace qos::update
