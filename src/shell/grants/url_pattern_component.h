#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/grants/code_points.h"
#include "shell/grants/pattern_parser.h"
#include "shell/grants/regex.h"

namespace qos::shell {

// One compiled component of a URL pattern: its canonical pattern text, the
// expression it matches with, and the names of the expression's groups.
struct UrlPatternComponent {
  std::string pattern;
  Regex regex;
  std::vector<std::string> group_names;
};

Result<UrlPatternComponent> compile_url_pattern_component(std::string_view input,
                                                          const pattern::EncodingCallback& encode,
                                                          const pattern::Options& options,
                                                          const NameCodePoints& names);

// Whether a compiled protocol component admits one of the schemes with an
// authority and a hierarchical path (http, https, ...).
bool matches_special_scheme(const UrlPatternComponent& protocol);

}  // namespace qos::shell
