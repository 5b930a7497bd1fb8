#pragma once

#include <sys/stat.h>

#include <filesystem>

#include "base/result.h"

namespace qos::update {

// Opens `path` (O_RDONLY, or `flags`) as every path another user may write
// must be opened: never through a link, without waiting for the other end of
// a FIFO or a device, and only when what it names is a regular file. The
// failure is the system's error text or "not a regular file"; `st`, if given,
// receives the file's status. The descriptor is the caller's to close.
Result<int> open_regular_file(const std::filesystem::path& path, int flags = 0,
                              struct stat* st = nullptr);

}  // namespace qos::update
