#pragma once

#include <string>
#include <string_view>

namespace qos::bridge {

// `plugin:<service>|<command>`, or an application-level name.
struct BridgeCommand {
  bool is_plugin = false;
  std::string service;  // text between `plugin:` and the first `|`
  std::string command;  // up to the next `|` or the end; empty without `|`
};

BridgeCommand parse_bridge_command(std::string_view text);

}  // namespace qos::bridge
