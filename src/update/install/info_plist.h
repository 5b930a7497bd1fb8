#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qos::update {

// The `CFBundleExecutable` string of a property list (XML or binary), if the
// list parses, is a dictionary and holds that key as a string.
std::optional<std::string> bundle_executable_name(std::string_view property_list);

}  // namespace qos::update
