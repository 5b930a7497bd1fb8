#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/service.h"

namespace qos::bridge {

// The full names (`plugin:<service>|<command>`) of the registered commands
// that do not declare their arguments and answer.
std::vector<std::string> undeclared_commands(std::span<const Service> services);

struct ReferenceInputs {
  std::span<const Service> services;           // as registered, in order
  std::span<const std::string_view> granted;   // every granted command, by full name
  std::span<const MessageDeclaration> events;  // the events the shell emits
};

// The panel developer's command reference, in Markdown: every granted
// command with its arguments, answer and failures (those no service handles
// marked with the failure they answer), the channel messages and the events.
std::string command_reference(const ReferenceInputs& in);

}  // namespace qos::bridge
