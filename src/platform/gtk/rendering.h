#pragma once

#include <webkit2/webkit2.h>

namespace qos::platform::gtk {

// Turns the engine's compositing off on a machine without a GPU
// (shell/rendering); elsewhere the engine keeps its own choice.
void choose_compositing(WebKitSettings* settings);

}  // namespace qos::platform::gtk
