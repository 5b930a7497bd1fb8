#pragma once

#include "bridge/services/notification/notification_service.h"

namespace qos::platform::gtk {

// Posts one notification to the desktop's notification daemon and returns
// once the daemon has it. Safe to call from any thread, including several at
// once; failures are dropped, since the page already has its answer.
void post_desktop_notification(const bridge::notification::DesktopNotification& n);

}  // namespace qos::platform::gtk
