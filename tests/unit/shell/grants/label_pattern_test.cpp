/*
 * Checks the pattern language used on labels. One table compiles patterns and compares their
 * verdict on a whole label, and a shorter list holds texts that must fail to compile. Both tests
 * enter through LabelPattern::compile, whose result has to be tested with ok() before the pattern
 * inside it is used.
 */
#include "shell/grants/label_pattern.h"

#include <gtest/gtest.h>

namespace qos::shell {
namespace {

TEST(LabelPatternTest, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    std::string_view pattern;
    std::string_view label;
    bool matches;
  };
  // A star must be able to give up its first choice: with "a*b*c" on "abcbc", stopping at the
  // first c leaves "bc" over, so the second star has to take "cb".
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"", "main", false},
      {"*", "", true},
      {"*", "any label at all", true},
      {"m*n", "main", true},
      {"m*n", "mn", true},
      {"m*n", "mainx", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "abcbc", true},
      {"a*b*c", "aXbY", false},
      {"*main*", "the-main-one", true},
      {"?ain", "main", true},
      {"?ain", "ain", false},
      {"??", "ñé", true},  // one character, not one byte
      {"[mn]ain", "nain", true},
      {"[mn]ain", "pain", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"[a-]", "b", false},
      // No escapes: a backslash is an ordinary character.
      {"a\\*", "a\\anything", true},
      {"a\\*", "a*", false},
  };
  for (const Case& c : cases) {
    auto pattern = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.ok()) << c.pattern;
    EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
    EXPECT_EQ(pattern->text(), c.pattern);
  }
}

TEST(LabelPatternTest, RefusesMalformedSets) {
  // In "[]" the bracket right after the opening one is a member, so the set stays open; "[z-a]" is
  // a range running backwards.
  for (std::string_view text : {"[", "[!", "[abc", "main[", "[]", "[z-a]"})
    EXPECT_FALSE(LabelPattern::compile(text).ok()) << text;
}

}  // namespace
}  // namespace qos::shell
