/*
 * Splits a page's command text into service and command: `plugin:a|b|c` gives `a` and `b`.
 */
#include "bridge/bridge_command.h"

namespace qos::bridge {

BridgeCommand parse_bridge_command(std::string_view text) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!text.starts_with(kPrefix)) return {};
  text.remove_prefix(kPrefix.size());
  BridgeCommand out{.is_plugin = true, .service = {}, .command = {}};
  auto bar = text.find('|');
  // Without a bar, find returns npos and substr takes the whole rest.
  out.service = std::string(text.substr(0, bar));
  if (bar != std::string_view::npos) {
    std::string_view rest = text.substr(bar + 1);
    out.command = std::string(rest.substr(0, rest.find('|')));
  }
  return out;
}

}  // namespace qos::bridge
