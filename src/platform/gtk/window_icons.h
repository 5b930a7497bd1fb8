#pragma once

#include <string>

namespace qos::shell {
struct CompiledContext;
}  // namespace qos::shell

namespace qos::platform::gtk {

// The icon every window of the shell gets: the desktop's icon by the
// identifier when the desktop knows it; otherwise the compiled-in image,
// joined by the larger sizes of the application directory's own icons when
// they are there, so a scaled taskbar need not enlarge 32 pixels.
void set_default_window_icons(const shell::CompiledContext& context, const std::string& identifier);

}  // namespace qos::platform::gtk
