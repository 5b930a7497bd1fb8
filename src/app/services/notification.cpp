#include <thread>

#include "app/services/services.h"
#include "bridge/services/notification/notification_service.h"
#include "platform/gtk/desktop_notifier.h"

namespace qos::app {

bridge::Service notification_service(const ServiceInputs& in) {
  const shell::ShellSettings& settings = in.context.settings;
  return bridge::notification::make_notification_service(
      {settings.product_name, settings.identifier},
      [](bridge::notification::DesktopNotification n) {
        // The daemon may be slow to answer; the command has answered already.
        std::thread([n = std::move(n)] {
          try {
            platform::gtk::post_desktop_notification(n);
          } catch (...) {
            // A notification that cannot be shown is dropped, as the daemon would.
          }
        }).detach();
      });
}

}  // namespace qos::app
