/*
 * Reduces the shared wildcard engine to a plain yes or no; a pattern that failed to compile would
 * match nothing.
 */
#include "bridge/services/opener/wildcard.h"

#include "base/wildcard.h"

namespace qos::bridge::opener {

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Lenient: any pattern compiles.
  Result<Wildcard> compiled = Wildcard::compile(pattern, Wildcard::Malformed::kLenient);
  return compiled.ok() && compiled->matches(text);
}

}  // namespace qos::bridge::opener
