#include "app/deployment.h"

#include <optional>
#include <string_view>

#include "deployment/deployment_values.h"
#include "update/version_marker.h"

namespace qos::app {
namespace {

// Not constexpr: reaching it while the marker is made stops the build.
void version_does_not_fit_the_marker() {}

constexpr update::VersionMarker make_version_marker(std::string_view version) {
  std::optional<update::VersionMarker> marker = update::version_marker_for(version);
  if (!marker) version_does_not_fit_the_marker();
  return *marker;
}

// Read from the file by the updater and the release tool, never by this
// process: `used` and `volatile` keep the bytes in the binary as written.
// It lives here because every variant of the shell compiles this file with
// its own version.
[[gnu::used]] constinit const volatile update::VersionMarker kVersionMarker =
    make_version_marker(deployment::kVersion);

}  // namespace

shell::Deployment compiled_deployment() {
  shell::Deployment values;
#define QOS_FILL_FIELD(field, constant) values.field = decltype(values.field)(deployment::constant);
  QOS_DEPLOYMENT_FIELDS(QOS_FILL_FIELD)
#undef QOS_FILL_FIELD
  return values;
}

update::TransferLimits update_transfer_limits(const shell::Deployment& deployment) {
  update::TransferLimits limits;
  limits.low_speed_time = std::chrono::seconds(deployment.update_stall_seconds);
  limits.max_manifest_bytes = deployment.update_max_manifest_bytes;
  limits.max_package_bytes = deployment.update_max_package_bytes;
  limits.install_lock_wait = std::chrono::seconds(deployment.update_lock_wait_seconds);
  limits.task_ceiling = std::chrono::seconds(deployment.update_task_ceiling_seconds);
  return limits;
}

}  // namespace qos::app
