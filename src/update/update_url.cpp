/*
 * Pairs a URL's serialized text with its scheme, passing parse failures on.
 */
#include "update/update_url.h"

#include "base/url.h"

namespace qos::update {

Result<ParsedUrl> parse_absolute_url(std::string_view text) {
  QOS_TRY_ASSIGN(Url url, parse_url(text));
  return ParsedUrl{url.href(), url.scheme};
}

}  // namespace qos::update
