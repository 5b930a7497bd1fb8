/*
 * Builds the opener service from the deployment's opener program and the platform's file manager
 * call.
 */
#include "app/services/services.h"
#include "bridge/services/opener/opener_service.h"

namespace qos::app {

bridge::Service opener_service(const ServiceInputs& in) {
  shell::Platform& platform = in.platform;
  // The callback keeps a reference to the platform, not to `in`, so only the platform must outlive
  // the service.
  return bridge::opener::make_opener_service(
      bridge::opener::linux_opener_system(in.context.settings.deployment.opener_program,
                                          [&platform](const std::vector<std::string>& file_uris) {
                                            return platform.show_items_in_file_manager(file_uris);
                                          }));
}

}  // namespace qos::app
