/*
 * Builds a new string in one forward scan, copying gaps and replacements.
 */
#include "base/text.h"

namespace qos {

std::string replace_all(std::string_view text, std::string_view token, std::string_view with) {
  // An empty token would match without advancing `from` and loop forever.
  if (token.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (;;) {
    std::size_t at = text.find(token, from);
    out.append(text.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) return out;
    out.append(with);
    from = at + token.size();
  }
}

}  // namespace qos
