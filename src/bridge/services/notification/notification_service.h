#pragma once

#include <functional>
#include <optional>
#include <string>

#include "bridge/service.h"
#include "bridge/services/notification/notification_options.h"
#include "shell/desktop_notification.h"

namespace qos::bridge::notification {

// Defined beside the platform interface that posts it.
using DesktopNotification = shell::DesktopNotification;

struct NotificationSettings {
  std::string product_name;  // the title when the page gives none
  std::string identity;
};

// Must return at once: posting happens in the background and its failures
// are dropped, since the page has already had its answer.
using PostNotification = std::function<void(DesktopNotification)>;

DesktopNotification build_notification(const NotificationOptions& options,
                                       const NotificationSettings& settings);

// The page's window.Notification replacement; `windows` is true only when
// the shell runs on Windows.
std::string notification_page_script(bool windows);

// `notification`: is_permission_granted (always true: this system has no
// permission model of its own), request_permission ("granted") and notify.
Service make_notification_service(NotificationSettings settings, PostNotification post);

}  // namespace qos::bridge::notification
