#include "platform/gtk/desktop_notifier.h"

#include <libnotify/notify.h>

#include <deque>
#include <mutex>
#include <string>

#include "platform/gtk/guarded.h"

namespace qos::platform::gtk {
namespace {

// The daemon shows this as the sender; the desktop-entry hint ties the
// notifications to the installed launcher and its settings.
constexpr const char* kAppName = "Quintara OS";

// The page may name the other platform's default sound; freedesktop's sound
// theme calls its default notification sound this.
constexpr const char* kForeignDefaultSound = "NSUserNotificationDefaultSoundName";
constexpr const char* kDefaultSound = "message-new-instant";

// A notification must stay alive for its click to reach us. Only the newest
// few are kept: a notice left unanswered for days then costs nothing.
constexpr size_t kLiveLimit = 16;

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

// The notifications that can still be clicked, oldest first. Posts add from
// worker threads; the daemon's answers arrive on the main thread.
struct LiveNotifications {
  std::mutex mutex;
  std::deque<NotifyNotification*> items;
  std::function<void(const std::string&)> activate;
};

LiveNotifications& live() {
  static LiveNotifications* notifications = new LiveNotifications();
  return *notifications;
}

void keep(NotifyNotification* notification) {
  NotifyNotification* released = nullptr;
  {
    std::lock_guard<std::mutex> lock(live().mutex);
    live().items.push_back(notification);
    if (live().items.size() > kLiveLimit) {
      released = live().items.front();
      live().items.pop_front();
    }
  }
  if (released != nullptr) g_object_unref(released);
}

void release(NotifyNotification* notification) {
  bool held = false;
  {
    std::lock_guard<std::mutex> lock(live().mutex);
    auto& items = live().items;
    for (auto it = items.begin(); it != items.end(); ++it) {
      if (*it == notification) {
        items.erase(it);
        held = true;
        break;
      }
    }
  }
  if (held) g_object_unref(notification);
}

// libnotify still uses the notification after our handlers return, so the
// last reference goes once the main loop is idle again.
void release_later(NotifyNotification* notification) {
  g_idle_add(
      +[](gpointer data) -> gboolean {
        guarded([data] { release(static_cast<NotifyNotification*>(data)); });
        return G_SOURCE_REMOVE;
      },
      notification);
}

void on_closed(NotifyNotification* notification, gpointer) {
  guarded([notification] { release_later(notification); });
}

void on_default_action(NotifyNotification* notification, char*, gpointer) {
  guarded([notification] {
    const char* token = notify_notification_get_activation_token(notification);
    std::string activation_token = token != nullptr ? token : "";
    std::function<void(const std::string&)> activate;
    {
      std::lock_guard<std::mutex> lock(live().mutex);
      activate = live().activate;
    }
    if (activate) activate(activation_token);
    // Clicked: it has done its job and leaves the daemon's list.
    GError* error = nullptr;
    if (!notify_notification_close(notification, &error)) g_clear_error(&error);
    release_later(notification);
  });
}

std::string sound_name(const std::string& requested) {
  return requested == kForeignDefaultSound ? kDefaultSound : requested;
}

}  // namespace

void set_notification_activation(std::function<void(const std::string& token)> activate) {
  std::lock_guard<std::mutex> lock(live().mutex);
  live().activate = std::move(activate);
}

void post_desktop_notification(const bridge::notification::DesktopNotification& n) {
  if (!ensure_initialised()) return;
  std::lock_guard<std::mutex> turn(posting());
  // The icon is the application's, by its name in the desktop's icon theme.
  NotifyNotification* notification =
      notify_notification_new(n.title.c_str(), n.body.c_str(), n.identity.c_str());
  if (notification == nullptr) return;
  notify_notification_set_hint(notification, "desktop-entry",
                               g_variant_new_string(n.identity.c_str()));
  if (n.sound && !n.sound->empty()) {
    notify_notification_set_hint(notification, "sound-name",
                                 g_variant_new_string(sound_name(*n.sound).c_str()));
  } else {
    // Without the hint a server may play its own default sound.
    notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));
  }
  // "default" is the daemon's name for a click on the notification itself.
  notify_notification_add_action(notification, "default", "Open", on_default_action, nullptr,
                                 nullptr);
  g_signal_connect(notification, "closed", G_CALLBACK(on_closed), nullptr);
  // Kept before it is shown: the daemon may answer before show() returns.
  keep(notification);
  GError* error = nullptr;
  if (!notify_notification_show(notification, &error)) {
    g_clear_error(&error);
    release(notification);
  }
}

}  // namespace qos::platform::gtk
