#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace qos::update {

// How long the loader may take and how much it may say; tests may put
// another program in its place.
struct LoaderSettings {
  std::chrono::milliseconds time{15000};
  size_t output = 256 * 1024;
  std::optional<std::filesystem::path> loader = {};  // default: running_loader()
};

// The loader the running executable names as its interpreter: the one that
// will start the new version, whatever the new file names. None for a
// program without one.
std::optional<std::filesystem::path> running_loader();

// Has the running executable's loader resolve every library, symbol version
// and symbol `executable` needs, with immediate binding, without running
// it, and reads its report (see judge_loader_report). The binding may run
// code of the libraries, so a root caller has it done as `nobody`; the
// executable's directory is handed over open, so that user reaches it
// wherever it lies. A file the loader finds no dynamic section in needs no
// library and passes. `program` is how a refusal names the executable.
Result<void> check_libraries(const std::filesystem::path& executable, std::string_view program,
                             const LoaderSettings& settings = {});

}  // namespace qos::update
