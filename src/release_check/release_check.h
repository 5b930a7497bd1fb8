#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/json.h"
#include "update/package_kind.h"

namespace qos::release_check {

// The shell whose update step is replayed: its version and machine, and the
// updater settings it was built with.
struct ReleaseCheckRequest {
  Json updater_settings;  // the "updater" entry of the shell's service settings
  std::string version;
  std::string os;
  std::string arch;
  update::PackageKind kind = update::PackageKind::kApp;
  std::string extra_trusted_pem;
  std::optional<std::string> endpoint;  // instead of the build's own endpoints
  std::optional<std::chrono::milliseconds> timeout;
};

enum class Outcome { kInstall, kNothing, kError };

struct ReleaseVerdict {
  Outcome outcome = Outcome::kError;
  std::string line;  // what the shell would do, in one line
};

// Runs the shell's own check, download, signature check and unpacking (into
// a throwaway directory) and says where the shell would stop.
ReleaseVerdict check_release(const ReleaseCheckRequest& request);

}  // namespace qos::release_check
