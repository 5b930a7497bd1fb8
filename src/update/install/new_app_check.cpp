/*
 * Judges an extracted tree by reading it, stopping at the first check that fails. The manifest
 * comes first, then the executable's file type and mode, its ELF header, and last its version
 * marker. The header test works on bytes alone and compares them with constants fixed when this
 * code is built.
 */
#include "update/install/new_app_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/semver.h"
#include "update/install/app_manifest.h"
#include "update/install/relaunch.h"
#include "update/regular_file.h"
#include "update/version_marker.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t kMachine = EM_ARM;
#else
#error "no ELF machine known for this architecture"
#endif

// Follows this build's pointer size, so a 32-bit build accepts only 32-bit programs even on a
// 64-bit kernel.
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kByteOrder =
    std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// Returns fewer bytes for a shorter file and none when opening or reading fails. The header check
// refuses such a short head, so no separate error is needed.
std::string read_head(const fs::path& path, size_t size) {
  std::string head(size, '\0');
  Result<int> fd = open_regular_file(path);
  if (!fd) return {};
  ssize_t got = ::read(*fd, head.data(), size);
  ::close(*fd);
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return head;
}

}  // namespace

// Needs 20 bytes because the last field read, `e_machine`, takes two bytes at offset 18.
bool is_native_executable_header(std::string_view head) {
  // e_type and e_machine sit at the same place in both classes.
  if (head.size() < 20 || head.substr(0, SELFMAG) != std::string_view(ELFMAG, SELFMAG))
    return false;
  if (static_cast<unsigned char>(head[EI_CLASS]) != kClass) return false;
  // Must pass before the two-byte fields are read: they are copied as they lie, which gives the
  // right numbers only in this machine's byte order.
  if (static_cast<unsigned char>(head[EI_DATA]) != kByteOrder) return false;
  uint16_t type = 0;
  uint16_t machine = 0;
  std::memcpy(&type, head.data() + 16, sizeof type);
  std::memcpy(&machine, head.data() + 18, sizeof machine);
  // Position-independent executables carry `ET_DYN`, so accepting `ET_EXEC` alone would refuse
  // them.
  return (type == ET_EXEC || type == ET_DYN) && machine == kMachine;
}

Result<void> check_new_application(const fs::path& tree, const fs::path& executable,
                                   std::string_view announced_version) {
  const std::string name = executable.generic_string();
  if (auto manifest = check_manifest_lists_everything(tree); !manifest)
    return make_error("The package is not a complete application: " + manifest.error().message);

  const fs::path file = relaunch_executable(tree / executable);
  struct stat st {};
  // `lstat` does not follow a link in the last component, so a symbolic link there fails the
  // regular file test. Only the owner's execute bit is required.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return make_error("The package holds no executable `" + name + "`");
  if (!is_native_executable_header(read_head(file, 64)))
    return make_error("The package's `" + name + "` is not a program for this machine");

  Result<std::string> marked = read_version_marker(file);
  if (!marked) return make_error("The package's `" + name + "` carries no version marker");
  Result<SemVer> carried = SemVer::parse(*marked);
  Result<SemVer> announced = SemVer::parse(announced_version);
  // Compares the parsed versions in their rendered form rather than the raw texts. If either does
  // not parse, the check fails with the same message.
  if (!carried || !announced || carried->to_string() != announced->to_string()) {
    return make_error("The package holds version " + *marked + " where the update announced " +
                      std::string(announced_version));
  }
  return success();
}

}  // namespace qos::update
