#pragma once

#include <span>
#include <string_view>

namespace qos::shell {

// Every command a page of the panel may call, by full name: what the default
// permission sets of the services admit.
std::span<const std::string_view> granted_commands();

}  // namespace qos::shell
