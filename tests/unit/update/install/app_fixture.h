#pragma once

#include <elf.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "update/install/app_manifest.h"

namespace qos::update::testing {

#if defined(__x86_64__)
inline constexpr uint16_t kNativeMachine = EM_X86_64;
#elif defined(__aarch64__)
inline constexpr uint16_t kNativeMachine = EM_AARCH64;
#endif
inline constexpr uint16_t kOtherMachine = kNativeMachine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;

// The smallest file the updater takes for an executable of this machine: an
// ELF header and a version marker (none when `version` is empty).
inline std::string fake_executable(std::string_view version, uint16_t machine = kNativeMachine) {
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = machine;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes += std::string(100, '\0');
  if (!version.empty()) {
    std::string marker = "QOS-VERSION:" + std::string(version);
    marker.resize(64, '_');
    bytes += marker;
  }
  return bytes + std::string(100, '\0');
}

// The manifest text for `entries` (the manifest's own line is added).
inline std::string manifest_listing(std::vector<std::string> entries) {
  entries.push_back(std::string(kAppManifestName));
  std::sort(entries.begin(), entries.end());
  return application_manifest_text(entries);
}

}  // namespace qos::update::testing
