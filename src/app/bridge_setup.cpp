#include "app/bridge_setup.h"

#include "app/services/services.h"
#include "bridge/invoke_key.h"

namespace qos::app {

Result<BridgeSetup> set_up_bridge(platform::gtk::GtkPlatform& loop,
                                  const shell::CompiledContext& context,
                                  bridge::GrantCheck grants,
                                  std::vector<bridge::Service> extra_services) {
  const shell::ShellSettings& settings = context.settings;
  QOS_TRY_ASSIGN(std::string key, bridge::generate_invoke_key());
  BridgeSetup setup;
  setup.bridge = std::make_unique<bridge::PageBridge>(
      loop, std::move(grants),
      bridge::BridgeOptions{.invoke_key = std::move(key),
                            .freeze_prototype = settings.security.freeze_prototype,
                            .worker_threads = 4});
  bridge::PageBridge& page_bridge = *setup.bridge;
  for (bridge::Service& service : all_services({loop, context, page_bridge}))
    page_bridge.register_service(std::move(service));
  for (bridge::Service& service : extra_services) page_bridge.register_service(std::move(service));

  QOS_TRY(page_bridge.setup_services(settings.service_settings));

  setup.transport =
      std::make_unique<platform::gtk::BridgeTransport>(loop.web_context(), page_bridge);
  platform::gtk::BridgeTransport& transport = *setup.transport;
  loop.on_window_created = [&transport](platform::gtk::MainWindow& window) {
    // Each window holds one webview bearing the window's label.
    transport.attach(window.webview(), window.label(), window.label());
  };
  return setup;
}

}  // namespace qos::app
