/*
 * Lists the names under /dev/dri and hands them to shell::compositing_for; an answer of kOff
 * disables hardware acceleration in the settings, and other answers leave them untouched.
 */
#include "platform/gtk/rendering.h"

#include <string>
#include <vector>

#include "shell/rendering/compositing.h"

namespace qos::platform::gtk {
namespace {

std::vector<std::string> dri_entries() {
  std::vector<std::string> names;
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  // A directory that cannot be opened gives the same empty list as one without entries.
  if (dir == nullptr) return names;
  while (const gchar* entry = g_dir_read_name(dir)) names.emplace_back(entry);
  g_dir_close(dir);
  return names;
}

}  // namespace

void choose_compositing(WebKitSettings* settings) {
  if (shell::compositing_for(dri_entries()) == shell::Compositing::kOff)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace qos::platform::gtk
