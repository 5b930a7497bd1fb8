#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace qos::update {

// Request headers in sending order; a name may repeat.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A name is an HTTP token; a value holds no control character except tab, so
// neither can smuggle a second header or line into the request.
Result<void> check_header_name(std::string_view name);
Result<void> check_header_value(std::string_view value);
Result<void> check_headers(const HeaderList& headers);

// Header names compare without regard to case.
bool has_header(const HeaderList& headers, std::string_view name);

// Sets `name` to `value`: the first header of that name takes the value and
// later ones are dropped; a new name goes to the end.
void set_header(HeaderList& headers, std::string name, std::string value);

}  // namespace qos::update
