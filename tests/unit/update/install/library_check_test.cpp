#include "update/install/library_check.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "unit/update/install/app_fixture.h"
#include "unit/update/install/tree_snapshot.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The interpreter a program file names, read from the file.
std::string interpreter_of(const fs::path& program) {
  std::ifstream in(program, std::ios::binary);
  ElfW(Ehdr) header{};
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  for (int i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) entry{};
    // Entries lie back to back from e_phoff: in a 64-bit file with e_phoff 64 and entries of 56
    // bytes, entry 2 starts at 64 + 2 * 56 = 176. A file that cannot be read leaves the header
    // zeroed, so the loop never runs and the answer is empty.
    in.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof entry));
    in.read(reinterpret_cast<char*>(&entry), sizeof entry);
    if (entry.p_type != PT_INTERP) continue;
    std::string path(entry.p_filesz, '\0');
    in.seekg(static_cast<std::streamoff>(entry.p_offset));
    in.read(path.data(), static_cast<std::streamsize>(path.size()));
    // p_filesz counts the terminating NUL, so going through c_str() drops it; with it kept, the
    // path would compare unequal to the same path without it.
    return path.c_str();
  }
  return {};
}

// Who the loader runs as for this test process.
uid_t loader_uid() {
  // Only a privileged process can change to another user, so an ordinary run expects its own id.
  // Root without a `nobody` account expects 0.
  if (::geteuid() != 0) return ::geteuid();
  struct passwd* nobody = ::getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_uid : 0;
}

class LibraryCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qos-library-check-XXXXXX";
    // mkdtemp writes the final name into `pattern` itself, so root_ is taken only afterwards; it
    // creates the directory with mode 0700.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Open to all, so that `nobody` may run the stand-in loaders in it.
    ::chmod(root_.c_str(), 0755);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A copy of `from` as `<root>/<dir>/quintara-os`, the directory made with `mode`.
  fs::path place(const fs::path& from, const std::string& dir, mode_t mode = 0755) {
    // `mode` reaches only the last directory of `dir`; parents made on the way, such as `private`
    // in `private/app`, keep the default mode until a test changes them.
    const fs::path where = root_ / dir;
    fs::create_directories(where);
    fs::copy_file(from, where / "quintara-os", fs::copy_options::overwrite_existing);
    ::chmod((where / "quintara-os").c_str(), 0755);
    ::chmod(where.c_str(), mode);
    return where / "quintara-os";
  }

  // The static stand-in, where `nobody` may run it, told what to do by the
  // file `behaviour` beside `program`.
  fs::path stand_in_loader(const fs::path& program, const std::string& behaviour) {
    const fs::path copy = root_ / ("loader-" + behaviour);
    fs::copy_file(QOS_TEST_STAND_IN_LOADER, copy, fs::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0755);
    // There is one behaviour file per program directory, so each call replaces the part given by
    // the call before.
    testing::write_text(program.parent_path() / "behaviour", behaviour + "\n");
    ::chmod((program.parent_path() / "behaviour").c_str(), 0644);
    return copy;
  }

  fs::path root_;
};

TEST_F(LibraryCheck, TheLoaderIsTheOneTheRunningProgramNames) {
  std::optional<fs::path> loader = running_loader();
  // Must stop here when empty, since the next lines dereference the optional.
  ASSERT_TRUE(loader.has_value());
  EXPECT_EQ(*loader, fs::path(interpreter_of("/proc/self/exe")));
  EXPECT_TRUE(fs::is_regular_file(*loader));
}

TEST_F(LibraryCheck, ThisMachinesLoaderResolvesWhatItHasAndNamesWhatItLacks) {
  const fs::path fake = root_ / "fake-source";
  testing::write_text(fake, testing::fake_executable("0.5.1"));
  const struct {
    const char* name;
    fs::path program;
    std::string refusal;  // empty: passes
  } cases[] = {
      {"a program of this machine", place("/bin/true", "plain"), ""},
      // Reached through the handed-over directory, whoever the loader runs as.
      {"inside a directory only its owner may enter", place("/bin/true", "private/app"), ""},
      {"a program linked against a library left out",
       place(QOS_TEST_NEEDS_ABSENT_LIBRARY, "absent"),
       "The package's `quintara-os` needs the library `libqos-absent.so.1`, which this machine "
       "lacks"},
      {"no program headers: nothing to resolve", place(fake, "fake"), ""},
      {"no such file", root_ / "none" / "quintara-os",
       "The package's `quintara-os` cannot be checked against this machine's libraries: No such "
       "file or directory"},
  };
  ::chmod((root_ / "private").c_str(), 0700);
  // The table has already placed every program, so `private` could be closed to others just before
  // this loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void> checked = check_libraries(c.program, "quintara-os");
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().message;
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().message, c.refusal);
    }
  }
}

TEST_F(LibraryCheck, TheLoaderRunsBoundedAloneAndWithTheTraceSettingsOnly) {
  const fs::path program = place("/bin/true", "app");
  ::setenv("QOS_LIBRARY_CHECK_MARK", "inherited", 1);
  const std::string loader_failed =
      "This machine's loader cannot load the package's `quintara-os`: ";
  const struct {
    const char* name;
    std::string behaviour;
    LoaderSettings settings;
    std::string refusal;
  } cases[] = {
      // Root hands it to `nobody`; nothing of this process's environment.
      {"who, with what and in which environment",
       "report",
       {},
       "The package's `quintara-os` needs the library `uid" + std::to_string(loader_uid()) +
           " 2 /proc/self/cwd/quintara-os LD_TRACE_LOADED_OBJECTS=1 LD_BIND_NOW=1 LD_WARN=1`, "
           "which this machine lacks"},
      {"silent past its time",
       "silent",
       {.time = 300ms},
       "This machine's loader did not finish reading the package's `quintara-os` in time"},
      {"a child left holding the output",
       "leaves-a-child",
       {.time = 300ms},
       "This machine's loader did not finish reading the package's `quintara-os` in time"},
      {"endless output",
       "floods",
       {.output = 4096},
       "This machine's loader said more than 4096 bytes about the package's `quintara-os`"},
      {"ends with a status", "exits-3", {}, loader_failed + "it ended with status 3"},
      {"ends by a signal", "killed", {}, loader_failed + "it ended with status 134"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoaderSettings settings = c.settings;
    // Made inside the loop, not in the table: all cases share one program directory, so the
    // behaviour file must be written right before its own check.
    settings.loader = stand_in_loader(program, c.behaviour);
    Result<void> checked = check_libraries(program, "quintara-os", settings);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message, c.refusal);
  }
  ::unsetenv("QOS_LIBRARY_CHECK_MARK");
}

}  // namespace
}  // namespace qos::update
