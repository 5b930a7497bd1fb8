#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace qos::platform::gtk {

// Asks the desktop's file manager, over the session bus, to show these
// `file://` items selected. A failed call carries the bus error's own text.
Result<void> show_items_in_file_manager(const std::vector<std::string>& file_uris);

}  // namespace qos::platform::gtk
