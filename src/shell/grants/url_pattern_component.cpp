/*
 * Compiles the text of one component by parsing it into parts once and deriving both the
 * expression and the canonical text from them, so the two describe the same pattern. A failure to
 * parse or compile is passed to the caller.
 */
#include "shell/grants/url_pattern_component.h"

namespace qos::shell {

Result<UrlPatternComponent> compile_url_pattern_component(std::string_view input,
                                                          const pattern::EncodingCallback& encode,
                                                          const pattern::Options& options,
                                                          const NameCodePoints& names) {
  QOS_TRY_ASSIGN(std::vector<pattern::Part> parts,
                 pattern::parse_pattern_string(input, options, encode, names));
  pattern::RegexAndNames generated = pattern::generate_regex(parts, options);
  QOS_TRY_ASSIGN(Regex regex, Regex::compile(generated.regex, options.ignore_case));
  return UrlPatternComponent{pattern::generate_pattern_string(parts, options, names),
                             std::move(regex), std::move(generated.names)};
}

// The protocol may itself be a pattern, so its expression is tried on each scheme: `http{s}?`
// matches `http` and gives true, while `data` matches none.
bool matches_special_scheme(const UrlPatternComponent& protocol) {
  for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"})
    if (protocol.regex.matches(scheme)) return true;
  return false;
}

}  // namespace qos::shell
