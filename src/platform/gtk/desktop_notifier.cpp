#include "platform/gtk/desktop_notifier.h"

#include <libnotify/notify.h>

#include <mutex>
#include <string>

namespace qos::platform::gtk {
namespace {

// The daemon shows this as the sender; the desktop-entry hint ties the
// notifications to the installed launcher and its settings.
constexpr const char* kAppName = "Quintara OS";

// The page may name the other platform's default sound; freedesktop's sound
// theme calls its default notification sound this.
constexpr const char* kForeignDefaultSound = "NSUserNotificationDefaultSoundName";
constexpr const char* kDefaultSound = "message-new-instant";

bool ensure_initialised() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = notify_init(kAppName); });
  return ready;
}

// libnotify sets up its one shared connection to the daemon lazily and
// without a lock; two first posts at once corrupt it. Posts are short, so
// they simply take turns.
std::mutex& posting() {
  static std::mutex mutex;
  return mutex;
}

std::string sound_name(const std::string& requested) {
  return requested == kForeignDefaultSound ? kDefaultSound : requested;
}

}  // namespace

void post_desktop_notification(const bridge::notification::DesktopNotification& n) {
  if (!ensure_initialised()) return;
  std::lock_guard<std::mutex> turn(posting());
  NotifyNotification* notification = notify_notification_new(n.title.c_str(), n.body.c_str(), nullptr);
  if (notification == nullptr) return;
  notify_notification_set_hint(notification, "desktop-entry",
                               g_variant_new_string(n.identity.c_str()));
  if (n.sound && !n.sound->empty()) {
    notify_notification_set_hint(notification, "sound-name",
                                 g_variant_new_string(sound_name(*n.sound).c_str()));
  }
  GError* error = nullptr;
  if (!notify_notification_show(notification, &error)) g_clear_error(&error);
  g_object_unref(notification);
}

}  // namespace qos::platform::gtk
