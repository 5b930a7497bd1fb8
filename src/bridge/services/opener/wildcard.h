#pragma once

#include <string_view>

namespace qos::bridge::opener {

// The shell's wildcard engine (src/base/wildcard.h) with its lenient rule for
// malformed brackets. Shell-style wildcard match of the whole `text`, case-sensitive, character
// by character (UTF-8 decoded): `*` matches any run, `/` included; `?` one
// character; `[abc]`, `[a-z]` one character of the set, `[!...]` one outside
// it (a `]` right after `[` or `[!` belongs to the set). There are no escapes:
// a backslash is an ordinary character, and a `[` without its `]` is literal.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace qos::bridge::opener
