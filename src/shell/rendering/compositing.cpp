/*
 * Chooses the compositing mode from the names of the DRM entries alone, without opening a device.
 */
#include "shell/rendering/compositing.h"

#include <algorithm>
#include <string_view>

namespace qos::shell {

Compositing compositing_for(const std::vector<std::string>& dri_entries) {
  constexpr std::string_view kRenderNode = "renderD";
  bool render_node =
      std::any_of(dri_entries.begin(), dri_entries.end(), [&](const std::string& name) {
        // The strict size test wants something after the prefix: "renderD128" passes, a bare
        // "renderD" does not.
        return name.size() > kRenderNode.size() && name.starts_with(kRenderNode);
      });
  return render_node ? Compositing::kEngineDefault : Compositing::kOff;
}

}  // namespace qos::shell
