#pragma once

#include <string>
#include <string_view>

namespace qos {

// `text` with every occurrence of `token` replaced by `with`, left to right;
// replaced text is not searched again. An empty token changes nothing.
std::string replace_all(std::string_view text, std::string_view token, std::string_view with);

}  // namespace qos
