#include "app/bridge_setup.h"

#include "bridge/invoke_key.h"
#include "bridge/services/core/core_services.h"
#include "update/package_kind.h"

namespace qos::app {

Result<BridgeSetup> set_up_bridge(platform::gtk::GtkPlatform& loop,
                                  const shell::CompiledContext& context,
                                  bridge::GrantCheck grants,
                                  std::vector<bridge::Service> shell_services) {
  const shell::ShellSettings& settings = context.settings;
  QOS_TRY_ASSIGN(std::string key, bridge::generate_invoke_key());
  BridgeSetup setup;
  setup.bridge = std::make_unique<bridge::PageBridge>(
      loop, std::move(grants),
      bridge::BridgeOptions{.invoke_key = std::move(key),
                            .freeze_prototype = settings.security.freeze_prototype,
                            .worker_threads = 4});
  bridge::PageBridge& page_bridge = *setup.bridge;

  bridge::AppFacts app{.name = settings.product_name,
                       .version = settings.version,
                       .identifier = settings.identifier,
                       .shell_version = settings.version,
                       // The marker a packaging step may patch; "app" as built.
                       .bundle_type = std::string(update::package_kind_name(
                           update::running_package_kind()))};
  bridge::register_core_services(page_bridge, loop, std::move(app),
                                 bridge::path::system_directory_environment(settings.identifier));
  for (bridge::Service& service : shell_services) page_bridge.register_service(std::move(service));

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

void emit_drag_event(bridge::PageBridge& bridge, const shell::DragEvent& event) {
  using Kind = shell::DragEvent::Kind;
  std::string_view name;
  switch (event.kind) {
    case Kind::kEnter: name = "quintara://drag-enter"; break;
    case Kind::kOver: name = "quintara://drag-over"; break;
    case Kind::kDrop: name = "quintara://drag-drop"; break;
    case Kind::kLeave: name = "quintara://drag-leave"; break;
  }
  Json payload = {{"position", {{"x", event.x}, {"y", event.y}}}};
  if (event.kind == Kind::kEnter || event.kind == Kind::kDrop) payload["paths"] = event.paths;
  bridge.emit(name, std::move(payload));
}

}  // namespace qos::app
