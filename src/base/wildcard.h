#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace qos {

// The one shell-style wildcard engine of the shell, for the grants' label
// patterns and the opener's URL scopes.
//
// A pattern matches the whole text, case-sensitively, character by character
// (UTF-8 decoded; an invalid byte is a character of its own that only `?`,
// `*` and the same byte match): `*` matches any run, `/` included; `?` one
// character; `[abc]`, `[a-z]` one character of the set, `[!...]` one outside
// it (a `]` right after `[` or `[!` belongs to the set). There are no escapes:
// a backslash is an ordinary character.
//
// The one rule where the two uses differ is a malformed bracket expression
// (a `[` without its `]`, a range whose ends are reversed):
//   kRefuse   the pattern does not compile (label patterns, compiled-in);
//   kLenient  an unclosed `[` is an ordinary character and a reversed range
//             matches nothing (opener scopes, as the page's scope data has them).
class Wildcard {
 public:
  enum class Malformed { kRefuse, kLenient };

  static Result<Wildcard> compile(std::string_view pattern, Malformed rule);
  bool matches(std::string_view text) const;

 private:
  struct Token {
    enum class Kind { kLiteral, kAnyOne, kAnyRun, kSet } kind = Kind::kLiteral;
    char32_t literal = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool matches(char32_t c) const;
  };
  std::vector<Token> tokens_;
};

}  // namespace qos
