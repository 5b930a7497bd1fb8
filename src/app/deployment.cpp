#include "app/deployment.h"

#include <cstddef>
#include <string_view>

#include "deployment/deployment_values.h"

namespace qos::app {
namespace {

// `QOS-VERSION:` + the version + `_` up to 64 bytes. It lives here because
// every variant of the shell compiles this file with its own version.
struct VersionMarker {
  char bytes[65];
};

void version_does_not_fit_the_marker() {}

constexpr VersionMarker make_version_marker(std::string_view version) {
  constexpr std::string_view prefix = "QOS-VERSION:";
  if (version.empty() || prefix.size() + version.size() > 64) version_does_not_fit_the_marker();
  VersionMarker marker{};
  std::size_t at = 0;
  for (char c : prefix) marker.bytes[at++] = c;
  for (char c : version) {
    if (c <= ' ' || c >= 0x7F || c == '_') version_does_not_fit_the_marker();
    marker.bytes[at++] = c;
  }
  while (at < 64) marker.bytes[at++] = '_';
  marker.bytes[64] = '\0';
  return marker;
}

// Read from the file by the updater and the release tool, never by this
// process: `used` and `volatile` keep the bytes in the binary as written.
[[gnu::used]] constinit const volatile VersionMarker kVersionMarker =
    make_version_marker(deployment::kVersion);

}  // namespace

shell::Deployment compiled_deployment() {
  using namespace qos::deployment;
  return shell::Deployment{std::string(kPanelUrl),      std::string(kUpdateEndpoint),
                           std::string(kUpdatePubkey),  std::string(kVersion),
                           std::string(kOpenerProgram), std::string(kExtraTrustedCertPem),
                           std::string(kPkexecProgram), kUpdateMaxManifestBytes,
                           kUpdateMaxPackageBytes,       kUpdateStallSeconds,
                           kUpdateLockWaitSeconds,       kUpdateInsecureTransport};
}

}  // namespace qos::app
