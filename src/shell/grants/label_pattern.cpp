/*
 * Compiles a label through the shared wildcard engine and puts "label" before its error message
 * when the text is refused.
 */
#include "shell/grants/label_pattern.h"

namespace qos::shell {

Result<LabelPattern> LabelPattern::compile(std::string_view text) {
  Result<Wildcard> compiled = Wildcard::compile(text, Wildcard::Malformed::kRefuse);
  if (!compiled.ok()) return make_error("label " + compiled.error().message);
  return LabelPattern(std::string(text), std::move(compiled).value());
}

}  // namespace qos::shell
