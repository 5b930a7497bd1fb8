#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace qos::update {

// Writes the members of a gzip-compressed tar package into `into` (an existing,
// empty directory), straight from memory: the archive's first directory is
// dropped, files, directories and symbolic links are written with their nine
// permission bits and modification time, ownership is never applied.
//
// Nothing is ever written outside `into`. A member that would be (absolute
// path, `..`, a path through a link of the same archive, a link leading out),
// a hard link, a device or FIFO, and a path given twice as different kinds,
// end the extraction with an error naming the member; so does any failure of
// the operating system, with its own message.
Result<void> extract_package(std::string_view package, const std::filesystem::path& into);

}  // namespace qos::update
