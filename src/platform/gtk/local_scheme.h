#pragma once

#include <webkit2/webkit2.h>

#include "shell/context/compiled_context.h"

namespace qos::platform::gtk {

// Serves the shell's own local scheme from `compiled`, which must outlive
// `context`. Call before any page loads.
void register_local_scheme(WebKitWebContext* context, const shell::CompiledContext& compiled);

}  // namespace qos::platform::gtk
