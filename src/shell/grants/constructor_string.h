#pragma once

#include <string_view>

#include "base/result.h"
#include "shell/grants/code_points.h"
#include "shell/grants/url_pattern.h"

namespace qos::shell {

// Splits a whole pattern text such as "https://*.example.com/app/*" into the
// pattern texts of its components. Components the text does not reach stay
// unspecified.
Result<UrlPatternInit> parse_constructor_string(std::string_view input,
                                                const NameCodePoints& names);

}  // namespace qos::shell
