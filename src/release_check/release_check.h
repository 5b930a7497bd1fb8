#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "release_check/installation_check.h"
#include "update/package_kind.h"
#include "update/transfer_settings.h"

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
  update::TransferLimits limits;        // the build's, as the shell judges with them
  std::optional<std::string> endpoint;  // instead of the build's own endpoints
  std::optional<std::chrono::milliseconds> timeout;
  // The installed application on this desk, and who runs it there; when
  // given, the version defaults to the one its executable carries.
  std::optional<std::filesystem::path> app;
  std::optional<DeskUser> desk_user;
};

enum class Outcome { kInstall, kNothing, kError };

struct ReleaseVerdict {
  Outcome outcome = Outcome::kError;
  std::string line;  // what the shell would do, in one line
  // "STEP: what happened", one per step the shell would take, in its order.
  std::vector<std::string> steps;
  std::string offered;  // the version on offer, if any
  // With an application: what this machine's loader says of the new
  // executable's libraries, once the package passed the other checks.
  std::optional<std::string> libraries;
};

// The executable every application directory holds.
inline constexpr std::string_view kExecutableName = "quintara-os";

// Runs the shell's own check, download, signature check, unpacking (into a
// throwaway directory) and checks of the new application, and says where the
// shell would stop. With an application, also the installation's own checks
// of it, whose refusal then decides the verdict of a release on offer.
ReleaseVerdict check_release(const ReleaseCheckRequest& request);

}  // namespace qos::release_check
