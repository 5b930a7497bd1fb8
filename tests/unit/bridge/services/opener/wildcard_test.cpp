/*
 * Pins the pattern language behind the address scopes: `*`, `?` and bracket classes, matched
 * against the whole text. One table fixes the meaning of each form and its odd cases, and a second
 * test guards the running time.
 */
#include "bridge/services/opener/wildcard.h"

#include <gtest/gtest.h>

#include <vector>

namespace qos::bridge::opener {
namespace {

TEST(WildcardMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // In a class, `]` is ordinary when it comes first, also after `!`, and so is `-` at either end.
  // A reversed range such as `[z-a]` holds nothing. The literal with the two-byte letter is split
  // before "c" because C++ would otherwise read that "c" as a further hex digit.
  const std::vector<Case> cases = {
      // Whole text, case-sensitive.
      {"https://*", "https://a.test/x?y#z", true},
      {"https://*", "HTTPS://a.test/", false},
      {"https://*", "https:/", false},
      {"https://*", "https://", true},
      {"https://*", " https://a", false},
      {"mailto:*", "mailto:", true},
      {"main", "main", true},
      {"main", "mainx", false},
      {"main", "Main", false},
      {"", "", true},
      {"", "a", false},
      // `*` crosses `/` and matches the empty run; runs of stars are one.
      {"a*b", "a/x/y/b", true},
      {"a*b", "ab", true},
      {"a*b", "a/b/c", false},
      {"a**b", "axb", true},
      {"*", "", true},
      {"*x*y*", "..x..x..y", true},
      {"*x*y*", "..y..x", false},
      {"*.pdf", "a.pdf.pdf", true},
      // `?` is exactly one character, a whole UTF-8 sequence included.
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "abbc", false},
      {"a?c", "a/c", true},
      {"a?c",
       "a\xC3\xB1"
       "c",
       true},
      {"caf?", "caf\xF0\x9F\x98\x80", true},
      // Bracket classes, ranges and negation.
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[a-c]", "b", true},
      {"[a-c]", "B", false},
      {"[!a-c]", "d", true},
      {"[!a-c]", "a", false},
      {"[!a-c]", "", false},
      {"[a-cx-z0-9]", "y", true},
      {"[a-cx-z0-9]", "5", true},
      {"[a-cx-z0-9]", "m", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "a", true},
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      {"[z-a]", "m", false},
      {"[\xC3\xB1]", "\xC3\xB1", true},
      // No escapes: backslash is ordinary; an unclosed `[` is literal.
      {"a\\*", "a\\xyz", true},
      {"a\\*", "a*", false},
      {"[abc", "[abc", true},
      {"[abc", "a", false},
      {"[", "[", true},
      {"[!", "[!", true},
      {"a[", "a[", true},
      // Invalid UTF-8 only matches itself.
      {"a\xFF", "a\xFF", true},
      {"a\xFF", "a\xFE", false},
      {"a?", "a\xFF", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match)
        << "pattern '" << c.pattern << "' text '" << c.text << "'";
}

TEST(WildcardMatch, ManyStarsStayFast) {
  // The text has no "b", so the match must fail. A matcher that retries every way of sharing 5000
  // letters among nine stars would practically never end; one that only goes back to the latest
  // star finishes quickly. There is no timer here: a slow matcher shows as a test that hangs.
  const std::string pattern = "*a*a*a*a*a*a*a*a*b";
  const std::string text(5000, 'a');
  EXPECT_FALSE(wildcard_match(pattern, text));
}

}  // namespace
}  // namespace qos::bridge::opener
