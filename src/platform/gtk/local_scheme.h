#pragma once

#include <webkit2/webkit2.h>

namespace qos::shell {
struct CompiledContext;
}  // namespace qos::shell

namespace qos::platform::gtk {

// Serves the shell's own local scheme from `compiled`, which must outlive
// `context`. Call before any page loads.
void register_local_scheme(WebKitWebContext* context, const shell::CompiledContext& compiled);

}  // namespace qos::platform::gtk
