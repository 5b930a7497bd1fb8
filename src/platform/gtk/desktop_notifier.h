#pragma once

#include <functional>
#include <string>

#include "bridge/services/notification/notification_service.h"

namespace qos::platform::gtk {

// Posts one notification to the desktop's notification daemon and returns
// once the daemon has it. Safe to call from any thread, including several at
// once; failures are dropped, since the page already has its answer.
void post_desktop_notification(const bridge::notification::DesktopNotification& n);

// What a click on a notification does: bring the shell forward. Called on the
// main thread with the activation token the daemon gave (empty when none).
// Set once, before the first notification.
void set_notification_activation(std::function<void(const std::string& token)> activate);

}  // namespace qos::platform::gtk
