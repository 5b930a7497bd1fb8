/*
 * Builds archives in memory, passes them to `extract_package` and inspects the resulting directory
 * tree. The tests cover faithful extraction, refusal of dangerous members, the path limits and
 * damaged input. Extraction happens in an `into` directory whose sibling `outside` shows whether
 * anything escaped. Tests that loop over several packages with different members empty `into`
 * between rounds, so that one round's files can't collide with the next. For damaged streams, the
 * expected error comes from a plain libarchive reader run over the same bytes.
 */
#include "update/install/package_extractor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>

#include <filesystem>
#include <random>

#include "unit/update/install/archive_builder.h"
#include "unit/update/install/tree_snapshot.h"
#include "update/install/member_path.h"
#include "update/install/work_dir.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveBuilder;
using testing::read_text;
using testing::snapshot;

// A sandbox holding the extraction directory next to a directory an escape
// would reach, so "nothing written outside" can be checked as a whole.
class PackageExtractorTest : public ::testing::Test {
 protected:
  // The directory is filled with a known file next to `into`, so a change to existing content
  // shows up as well as a new file.
  void SetUp() override {
    auto dir = WorkDir::create("qos-extract-test-");
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    sandbox_.emplace(std::move(dir).value());
    into_ = sandbox_->path() / "into";
    fs::create_directories(into_ / "..");
    fs::create_directory(into_);
    fs::create_directory(sandbox_->path() / "outside");
    testing::write_text(sandbox_->path() / "outside" / "keep.txt", "untouched");
  }

  // Snapshots the whole sandbox and drops the entries under `into`. Comparing the map before and
  // after an extraction reveals files added, changed or removed beside the target.
  std::map<std::string, std::string> outside() {
    auto all = snapshot(sandbox_->path());
    std::erase_if(all, [](const auto& kv) { return kv.first.starts_with("into"); });
    return all;
  }

  // Empty until `SetUp`, because creating the directory can fail and the fixture's constructor has
  // no way to report that through an assertion.
  std::optional<WorkDir> sandbox_;
  fs::path into_;
};

// Uses `lstat`, so a symbolic link reports its own mode. The mask 07777 keeps the set-user-ID,
// set-group-ID and sticky bits, so an unwanted one makes the comparison fail.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Reads a link's own time, not its target's, which the check on `Current` needs.
struct timespec mtime_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mtim;
}

// The package mixes ordinary members with awkward ones. `Contents/MacOS` has no member of its own
// and must be made for its file. `Contents/ro` is read-only yet gets a file afterwards, so for an
// ordinary user its mode can't be applied before its contents. `twice` appears under two spellings
// of one path, and the later file supplies both the content and the mode.
TEST_F(PackageExtractorTest, WritesTheBundleWithoutItsFirstDirectory) {
  // A fixed seed gives the same bytes on each run, and the odd 7 bytes keep the size from being a
  // multiple of a round block size.
  std::string big(100 * 1024 + 7, '\0');
  std::mt19937 random(7);
  for (char& c : big) c = static_cast<char>(random());
  std::string package =
      ArchiveBuilder()
          .dir("Quintara OS.app/", 0750, 1100000000)
          .dir("Quintara OS.app/Contents/", 0755, 1200000000)
          .file("Quintara OS.app/Contents/Info.plist", "<plist/>", 0644, 1300000000)
          .file("Quintara OS.app/Contents/MacOS/quintara", "#!/bin/sh\n", 04755)
          .file("Quintara OS.app/Contents/big.bin", big, 0600)
          .dir("Quintara OS.app/Contents/ro", 0555)
          .file("Quintara OS.app/Contents/ro/inside", "x", 0444)
          .symlink("Quintara OS.app/Current", "Contents/MacOS")
          .symlink("Quintara OS.app/Contents/MacOS/up", "../Info.plist")
          .file("Quintara OS.app//Contents/./twice", "first")
          .file("Quintara OS.app/Contents/twice", "second", 0640)
          .build();

  auto result = extract_package(package, into_);
  ASSERT_TRUE(result.ok()) << result.error().message;

  // Modes are printed in decimal: 493 is 0755, 420 is 0644, 384 is 0600, 365 is 0555, 292 is 0444
  // and 416 is 0640. The `quintara` member was packed as 04755 and is expected as 493, so the
  // set-user-ID bit must be dropped.
  EXPECT_EQ(snapshot(into_),
            (std::map<std::string, std::string>{
                {"Contents", "dir 493"},
                {"Contents/Info.plist", "file 420 <plist/>"},
                {"Contents/MacOS", "dir 493"},
                {"Contents/MacOS/quintara", "file 493 #!/bin/sh\n"},
                {"Contents/MacOS/up", "link ../Info.plist"},
                {"Contents/big.bin", "file 384 size " + std::to_string(big.size()) + " hash " +
                                         std::to_string(std::hash<std::string>{}(big))},
                {"Contents/ro", "dir 365"},
                {"Contents/ro/inside", "file 292 x"},
                {"Contents/twice", "file 416 second"},
                {"Current", "link Contents/MacOS"},
            }));
  // The first directory's own mode and time go to the extraction directory,
  // which becomes the bundle.
  EXPECT_EQ(mode_of(into_), 0750u);
  EXPECT_EQ(mtime_of(into_).tv_sec, 1100000000);
  // Writing files into a directory updates its time, so this value survives only if it is set
  // after the directory's contents are in place.
  EXPECT_EQ(mtime_of(into_ / "Contents").tv_sec, 1200000000);
  EXPECT_EQ(mtime_of(into_ / "Contents/Info.plist").tv_sec, 1300000000);
  EXPECT_EQ(mtime_of(into_ / "Current").tv_sec, ArchiveBuilder::kDefaultTime);

  struct stat st {};
  ASSERT_EQ(::lstat((into_ / "Contents/Info.plist").c_str(), &st), 0);
  // Extracted files belong to the user running the extraction, whatever owner the archive records.
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(st.st_gid, ::getgid());
}

// No directory members are present here, so `anything` and the levels below it exist only as parts
// of file paths. The leading `./` must not be taken for the first directory: `./anything/top`
// lands at `top`.
TEST_F(PackageExtractorTest, ImpliedParentsAndLeadingDotPrefixAreAccepted) {
  std::string package =
      ArchiveBuilder().file("./anything/deep/er/file", "f").file("./anything/top", "t").build();
  auto result = extract_package(package, into_);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(read_text(into_ / "deep/er/file"), "f");
  EXPECT_EQ(read_text(into_ / "top"), "t");
  // `symlink_status` doesn't follow links, so a link to a directory would fail this check.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(into_ / "deep/er")));
}

// Only the start of the message is stored, so a row may stop once the member and the kind of
// refusal are clear.
struct HostileCase {
  const char* name;
  ArchiveBuilder archive;
  const char* error;  // the start of the error text
};

// Repeated paths are refused here when the kinds differ, such as a file followed by a directory or
// a link followed by a file. Two plain files at one path are accepted, as `twice` shows in the
// test above. The link rows need no existing target, since the refusal depends on the target text
// alone.
std::vector<HostileCase> hostile_cases() {
  // A good directory and file come first, so the refusal happens after extraction has begun.
  // `App/ok` is also the earlier entry that several rows collide with or link to.
  auto base = [] { return ArchiveBuilder().dir("App/").file("App/ok", "ok"); };
  std::vector<HostileCase> cases = {
      {"absolute path", base().file("/tmp/qos-absolute-escape", "x"),
       "Refused to extract the archive member `/tmp/qos-absolute-escape`: it has an absolute path"},
      {"two parent steps", base().file("App/../../outside/escape", "x"),
       "Refused to extract the archive member `App/../../outside/escape`: its path leaves"},
      {"parent step inside", base().file("App/sub/../x", "x"),
       "Refused to extract the archive member `App/sub/../x`: its path leaves"},
      {"parent as first component", base().file("../outside/x", "x"),
       "Refused to extract the archive member `../outside/x`: its path leaves"},
      {"absolute link", base().symlink("App/link", "/tmp"),
       "Refused to extract the archive member `App/link`: its link target leaves the bundle"},
      {"link climbing out", base().symlink("App/link", "../outside"),
       "Refused to extract the archive member `App/link`: its link target leaves the bundle"},
      {"deep link climbing out", base().dir("App/a/").symlink("App/a/link", "../../x"),
       "Refused to extract the archive member `App/a/link`: its link target leaves the bundle"},
      {"link stepping back after a name", base().symlink("App/link", "sub/../ok"),
       "Refused to extract the archive member `App/link`: its link target leaves the bundle"},
      {"empty link target", base().symlink("App/link", ""),
       "Refused to extract the archive member `App/link`"},
      {"write through a link of the archive",
       base().dir("App/inner/").symlink("App/jump", "inner").file("App/jump/x", "x"),
       "Refused to extract the archive member `App/jump/x`: its path passes through a symbolic "
       "link"},
      {"hard link", base().hardlink("App/hard", "App/ok"),
       "Refused to extract the archive member `App/hard`: hard links are not supported"},
      {"fifo", base().special("App/fifo", AE_IFIFO),
       "Refused to extract the archive member `App/fifo`: only files, directories and symbolic "
       "links are supported"},
      {"character device", base().special("App/null", AE_IFCHR),
       "Refused to extract the archive member `App/null`: only files"},
      {"file then directory", base().dir("App/ok/"),
       "Refused to extract the archive member `App/ok/`: the same path appears earlier"},
      {"directory then link", base().dir("App/d/").symlink("App/d", "ok"),
       "Refused to extract the archive member `App/d`: the same path appears earlier"},
      {"link then file", base().symlink("App/l", "ok").file("App/l", "x"),
       "Refused to extract the archive member `App/l`: the same path appears earlier"},
      {"file used as a directory", base().file("App/ok/x", "x"),
       "Refused to extract the archive member `App/ok/x`: the same path appears earlier"},
      {"file outside any directory", ArchiveBuilder().file("README", "x"),
       "Refused to extract the archive member `README`: it is not inside the bundle directory"},
  };
  return cases;
}

TEST_F(PackageExtractorTest, HostileMembersAreRefusedAndNothingLeavesTheDirectory) {
  for (const HostileCase& c : hostile_cases()) {
    SCOPED_TRACE(c.name);
    fs::remove_all(into_);
    fs::create_directory(into_);
    // Taken after `into_` is emptied and before extraction, so a difference can come only from the
    // package at hand.
    auto before = outside();

    auto result = extract_package(c.archive.build(), into_);

    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
    EXPECT_EQ(outside(), before);
    // The snapshot sees just the sandbox, so the absolute path needs its own check. It assumes
    // that no such file existed beforehand.
    EXPECT_FALSE(fs::exists("/tmp/qos-absolute-escape"));
  }
}

// Whether `rel` exists below `root`, reached one component at a time: the
// whole path may be longer than the system takes in one call.
bool exists_below(const fs::path& root, const std::string& rel) {
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t start = 0;
  for (size_t slash; dir >= 0 && (slash = rel.find('/', start)) != std::string::npos;
       start = slash + 1) {
    const int next =
        ::openat(dir, rel.substr(start, slash - start).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    // The parent is closed once its child is open, so at most two descriptors are held at a time,
    // even for hundreds of levels. A failed open stores -1, which ends the loop and leaves nothing
    // to close.
    dir = next;
  }
  if (dir < 0) return false;
  struct stat st {};
  // The last component isn't followed, so a dangling link counts as existing.
  const bool found = ::fstatat(dir, rel.substr(start).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  ::close(dir);
  return found;
}

// Member paths past 4096 bytes or 256 components are refused with the
// extractor's text before anything of theirs is made; at the limits they
// are written.
TEST_F(PackageExtractorTest, MemberPathsPastTheLimitsAreRefused) {
  auto repeat = [](std::string_view part, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += part;
    return out;
  };
  // `App` and `f` are two of the components, so 254 times `d/` makes exactly 256. The next string
  // has one more `d/` and is the shortest path over the limit.
  const std::string at_components = "App/" + repeat("d/", kMaxMemberPathComponents - 2) + "f";
  const std::string past_components = "App/" + repeat("d/", kMaxMemberPathComponents - 1) + "f";
  // Twenty parts of 199 letters and a slash, after the four bytes of `App/`, make 4004 bytes. The
  // last name fills the remaining 92, so `at_bytes` is exactly 4096. The parts stay under the
  // usual 255-byte limit on a single name, which leaves the total length as the only thing tested.
  const std::string long_parts = "App/" + repeat(std::string(199, 'y') + "/", 20);
  const std::string at_bytes =
      long_parts + std::string(kMaxMemberPathBytes - long_parts.size(), 'z');
  const std::string past_bytes = at_bytes + "z";
  // Breaks both limits, with 32005 bytes and 16002 components. Its row expects the length message,
  // which fixes which of the two reasons is reported.
  const std::string many = "App/" + repeat("a/", 16000) + "f";
  const std::string too_many = "its path has more than 256 components";
  const std::string too_long = "its path is longer than 4096 bytes";
  struct Case {
    const char* name;
    ArchiveBuilder archive;
    // Held apart from the archive because the refusal must quote the member in full, including the
    // trailing slash of a directory.
    std::string member;
    std::string reason;  // empty: written
  } cases[] = {
      {"256 components", ArchiveBuilder().dir("App/").file(at_components, "x"), at_components, ""},
      {"257 components", ArchiveBuilder().dir("App/").file(past_components, "x"), past_components,
       too_many},
      {"257 components, a directory", ArchiveBuilder().dir("App/").dir(past_components + "/"),
       past_components + "/", too_many},
      {"257 components, a link", ArchiveBuilder().dir("App/").symlink(past_components, "x"),
       past_components, too_many},
      {"dot components do not count",
       ArchiveBuilder().dir("App/").file("App/" + repeat("./", 1000) + "f", "x"),
       "App/" + repeat("./", 1000) + "f", ""},
      {"4096 bytes", ArchiveBuilder().dir("App/").file(at_bytes, "x"), at_bytes, ""},
      {"4097 bytes", ArchiveBuilder().dir("App/").file(past_bytes, "x"), past_bytes, too_long},
      {"16000 components", ArchiveBuilder().dir("App/").file(many, "x"), many, too_long},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(into_);
    fs::create_directory(into_);

    auto result = extract_package(c.archive.build(), into_);

    // Drops the four bytes of `App/`, the directory that extraction removes. The row with a
    // thousand `./` keeps them here, and they resolve to the same directory.
    const std::string place = c.member.substr(4);
    if (c.reason.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_TRUE(exists_below(into_, place));
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message,
                "Refused to extract the archive member `" + c.member + "`: " + c.reason);
      // Emptiness shows that the parents of the refused path weren't made either. The accepted
      // `App/` member leaves no entry, as it stands for `into_` itself.
      EXPECT_TRUE(fs::is_empty(into_));
    }
  }
}

TEST_F(PackageExtractorTest, UnreadablePackagesFail) {
  // Random bytes hardly compress, so half of the compressed package ends inside this member's data
  // and not in a header.
  std::string noise(64 * 1024, '\0');
  std::mt19937 random(11);
  for (char& c : noise) c = static_cast<char>(random());
  std::string good = ArchiveBuilder().dir("App/").file("App/a", noise).build();
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // empty: any text
  } cases[] = {
      {"plain tar", ArchiveBuilder().dir("App/").build(ArchiveBuilder::Compression::kNone),
       "the package is not a gzip-compressed archive"},
      {"garbage", std::string(600, 'z'), ""},
      {"empty", "", ""},
      {"truncated", good.substr(0, good.size() / 2), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = extract_package(c.bytes, into_);
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().message.empty());
    // Only the plain tar row fixes the wording. The other rows must fail with some text, whatever
    // its source.
    if (*c.error) {
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

// Megabytes in many members, half of them incompressible: the package
// passes through the decompressing side many times over.
std::string many_megabytes_package(std::map<std::string, std::string>& contents) {
  std::mt19937 random(5);
  ArchiveBuilder builder;
  builder.dir("App/");
  for (int i = 0; i < 24; ++i) {
    // Sizes run from 204800 bytes upward in steps of 977, about 5.2 million bytes in total. The
    // uneven step keeps member ends from falling at a regular distance.
    std::string data(200 * 1024 + static_cast<size_t>(i) * 977, '\0');
    if (i % 2 == 1) {
      for (char& c : data) c = static_cast<char>(random());
    } else {
      // Each of the 15 characters is written three times, giving a pattern that repeats after 45
      // bytes and compresses very well.
      for (size_t at = 0; at < data.size(); ++at) data[at] = "quintara panel "[(at / 3) % 15];
    }
    const std::string name = "f" + std::to_string(i);
    builder.file("App/" + name, data);
    // The move comes after the builder has been given the data, since it leaves `data` without its
    // contents.
    contents[name] = std::move(data);
  }
  return builder.build();
}

// What one reader that inflates as it reads says of a package: empty when it
// reads to the end.
std::string single_reader_error(const std::string& package) {
  archive* reader = archive_read_new();
  archive_read_support_filter_gzip(reader);
  archive_read_support_format_tar(reader);
  // Copies the text into a string at once, because libarchive's pointer is tied to the reader,
  // which is freed before the function returns. The fallback covers a null pointer.
  auto error_text = [&] {
    const char* text = archive_error_string(reader);
    return std::string(text ? text : "failed to read the package");
  };
  std::string error;
  if (archive_read_open_memory(reader, package.data(), package.size()) != ARCHIVE_OK) {
    error = error_text();
  } else {
    char buffer[32 * 1024];
    for (archive_entry* entry = nullptr;;) {
      const int status = archive_read_next_header(reader, &entry);
      if (status == ARCHIVE_EOF) break;
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
        error = error_text();
        break;
      }
      la_ssize_t got = 0;
      // The data is read and thrown away, so that damage inside a member surfaces here and not
      // while skipping to the next header.
      while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0) {
      }
      if (got < 0) {
        error = error_text();
        break;
      }
    }
  }
  archive_read_free(reader);
  return error;
}

TEST_F(PackageExtractorTest, ManyMegabytesArriveWhole) {
  std::map<std::string, std::string> contents;
  const std::string package = many_megabytes_package(contents);
  auto result = extract_package(package, into_);
  ASSERT_TRUE(result.ok()) << result.error().message;
  std::map<std::string, std::string> written;
  for (const auto& file : fs::directory_iterator(into_))
    written[file.path().filename()] = read_text(file.path());
  // Compares inside `EXPECT_TRUE` so that a failure prints two counts and not megabytes of
  // content.
  EXPECT_TRUE(written == contents) << written.size() << " files written of " << contents.size();
}

// Decompressing apart from the reading must not change where a damaged
// stream fails, nor the text it fails with.
TEST_F(PackageExtractorTest, DamagedStreamsFailAsOneReaderWouldSay) {
  std::map<std::string, std::string> contents;
  const std::string good = many_megabytes_package(contents);
  // Works on a copy, so the rows don't affect one another. XOR with a nonzero value changes the
  // byte whatever it was.
  auto flipped = [&](size_t at) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    return bytes;
  };
  // The offsets suit this particular package: changing what `many_megabytes_package` builds can
  // move them onto other structures and alter which rows fail.
  const struct {
    const char* name;
    std::string bytes;
    bool fails;  // no: the tar reader stops before the trailer; stored data has no check
  } cases[] = {
      {"cut after the gzip header", good.substr(0, 12), true},
      {"cut in a member's data", good.substr(0, good.size() / 2), true},
      {"cut a byte short", good.substr(0, good.size() - 1), false},
      // Found by trying: what these bytes hold in this package.
      {"a changed byte in the code tables", flipped(30), true},
      {"a changed byte under the member headers", flipped(1000), true},
      {"a changed byte in stored data", flipped(good.size() / 2), false},
      {"a changed byte in the trailer", flipped(good.size() - 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(into_);
    fs::create_directory(into_);
    const std::string expected = single_reader_error(c.bytes);
    // Confirms that the damage has the effect the row claims before the extractor is judged.
    // Without it, a row meant to fail could quietly become a second success case.
    ASSERT_EQ(!expected.empty(), c.fails) << expected;
    auto result = extract_package(c.bytes, into_);
    // Success maps to an empty string, the reference's own sign for no error, so one comparison
    // covers both the outcome and the wording.
    EXPECT_EQ(result.ok() ? std::string() : result.error().message, expected);
  }
}

}  // namespace
}  // namespace qos::update
