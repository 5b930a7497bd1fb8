/*
 * Assembles the full list of services from one set of inputs. Each maker takes just what it needs:
 * settings, the platform or the bridge's event state. The built-in services come first and the
 * shell's own follow, and the push order is the registration order.
 */
#include "app/services/services.h"

#include "bridge/services/core/core_services.h"
#include "bridge/services/event/event_service.h"
#include "update/package_kind.h"

namespace qos::app {

namespace {

// The shell has no version separate from the application's, so both version fields carry the same
// setting.
bridge::AppFacts app_facts(const shell::ShellSettings& settings) {
  return bridge::AppFacts{
      .name = settings.product_name,
      .version = settings.version,
      .identifier = settings.identifier,
      .shell_version = settings.version,
      // The marker a packaging step may patch; "app" as built.
      .bundle_type = std::string(update::package_kind_name(update::running_package_kind()))};
}

}  // namespace

std::vector<bridge::Service> all_services(const ServiceInputs& in) {
  const shell::ShellSettings& settings = in.context.settings;
  std::vector<bridge::Service> services;
  // The built-in services.
  services.push_back(
      bridge::make_path_service(bridge::path::system_directory_environment(settings.identifier)));
  // Shares the bridge's own event state, so the bridge must outlive this service.
  services.push_back(bridge::make_event_service(in.bridge.events()));
  services.push_back(bridge::make_window_service(in.platform));
  services.push_back(bridge::make_webview_service(in.platform));
  services.push_back(bridge::make_app_service(app_facts(settings)));
  services.push_back(bridge::make_resources_service());
  // Registered by name alone, with no commands behind the name; they still take their place in the
  // order.
  services.push_back(bridge::make_commandless_service("image"));
  services.push_back(bridge::make_commandless_service("menu"));
  // The shell's own, in their fixed order.
  services.push_back(notification_service(in));
  services.push_back(opener_service(in));
  services.push_back(process_service(in));
  services.push_back(updater_service(in));
  return services;
}

}  // namespace qos::app
