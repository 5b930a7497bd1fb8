#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace qos::platform::gtk {

// One running shell per user session: the first start owns the identifier's
// name on the session bus; a later start asks it to bring its window forward
// and ends. Without a session bus every start runs on its own.
class SingleInstance {
 public:
  // Called on the main thread with the activation token (a startup
  // notification id on X11) when another start asked for the window; empty
  // when the other start had none.
  using Activate = std::function<void(const std::string& token)>;

  enum class Role { kPrimary, kForwarded };

  // Registers the activation handler, then claims the name. kForwarded means
  // a running shell has been asked to come forward and this one should end.
  static std::unique_ptr<SingleInstance> claim(const std::string& identifier, Activate on_activate,
                                               Role& role);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Gives the names up, so that a new instance started right after (a
  // relaunch) becomes the running one. Returns once the bus has done it.
  void release();

  // Main thread, once the window is up: takes the second name, the
  // identifier and ".Started", which tells a previous version waiting on
  // this start that it came up. Only the running shell takes it.
  void take_started_name();

  // Whether this process held the name at any time: only then does a
  // successor's claim of the second name say anything.
  bool held_name() const { return held_name_; }
  // True when the process `pid` holds the second name now. Any thread.
  bool started_name_held_by(int pid) const;

 private:
  SingleInstance(GDBusConnection* bus, std::string identifier, Activate on_activate);
  static void handle_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant*, GDBusMethodInvocation*, gpointer);

  GDBusConnection* bus_;
  std::string identifier_;
  Activate on_activate_;
  guint registration_ = 0;
  std::atomic<bool> owns_name_{false};
  std::atomic<bool> owns_started_name_{false};
  bool held_name_ = false;
};

// The object path of the identifier under the freedesktop application
// convention: "/" and its dot-separated parts, dashes as underscores.
std::string application_object_path(const std::string& identifier);

}  // namespace qos::platform::gtk
