#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace qos::update {

// Whether an extracted tree may replace the application: it lists itself
// completely in its manifest, holds this machine's kind of executable where
// the running one sits (`executable` is relative to the application), and
// that executable carries the version the update announced. The errors say
// what is wrong; nothing is changed.
Result<void> check_new_application(const std::filesystem::path& tree,
                                   const std::filesystem::path& executable,
                                   std::string_view announced_version);

// Whether the first bytes of a file are an executable for the machine this
// build runs on (ELF of this class, byte order and architecture).
bool is_native_executable_header(std::string_view head);

}  // namespace qos::update
