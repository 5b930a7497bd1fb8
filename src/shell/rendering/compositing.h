#pragma once

#include <string>
#include <vector>

namespace qos::shell {

enum class Compositing {
  kEngineDefault,
  // The page is drawn straight into the window, without layers composited
  // through OpenGL.
  kOff,
};

// Without a GPU the engine composites through a software OpenGL renderer,
// which costs the page's process about 70 MiB and CPU on every frame while
// showing the page the same as drawing it directly. A machine has a GPU the
// engine can use when its DRM directory (/dev/dri) lists a render node
// ("renderD128"); `dri_entries` are the names that directory holds, empty
// when it does not exist.
Compositing compositing_for(const std::vector<std::string>& dri_entries);

}  // namespace qos::shell
