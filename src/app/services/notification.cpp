#include <thread>

#include "app/services/services.h"
#include "bridge/services/notification/notification_service.h"

namespace qos::app {

bridge::Service notification_service(const ServiceInputs& in) {
  const shell::ShellSettings& settings = in.context.settings;
  shell::Platform& platform = in.platform;
  return bridge::notification::make_notification_service(
      {settings.product_name, settings.identifier},
      [&platform](bridge::notification::DesktopNotification n) {
        // The daemon may be slow to answer; the command has answered already.
        std::thread([&platform, n = std::move(n)] {
          try {
            platform.post_notification(n);
          } catch (...) {
            // A notification that cannot be shown is dropped, as the daemon would.
          }
        }).detach();
      });
}

}  // namespace qos::app
