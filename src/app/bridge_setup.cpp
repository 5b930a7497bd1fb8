/*
 * Creates a page bridge with a generated invoke key, fills it with services and sets them up,
 * returning an error instead if the key or the setup fails.
 */
#include "app/bridge_setup.h"

#include "app/services/services.h"
#include "bridge/invoke_key.h"

namespace qos::app {

Result<std::unique_ptr<bridge::PageBridge>> set_up_bridge(
    shell::Platform& platform, const shell::CompiledContext& context, bridge::GrantCheck grants,
    std::vector<bridge::Service> extra_services) {
  const shell::ShellSettings& settings = context.settings;
  QOS_TRY_ASSIGN(std::string key, bridge::generate_invoke_key());
  auto page_bridge = std::make_unique<bridge::PageBridge>(
      platform, std::move(grants),
      bridge::BridgeOptions{.invoke_key = std::move(key),
                            .freeze_prototype = settings.security.freeze_prototype,
                            .worker_threads = 4});
  // Services are built with a reference to this bridge, which stays valid on return because only
  // the unique_ptr moves, not the heap object.
  for (bridge::Service& service : all_services({platform, context, *page_bridge}))
    page_bridge->register_service(std::move(service));
  for (bridge::Service& service : extra_services) page_bridge->register_service(std::move(service));

  QOS_TRY(page_bridge->setup_services(settings.service_settings));
  return page_bridge;
}

}  // namespace qos::app
