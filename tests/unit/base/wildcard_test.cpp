#include "base/wildcard.h"

#include <gtest/gtest.h>

namespace qos {
namespace {

using Malformed = Wildcard::Malformed;

TEST(WildcardTest, BothRulesAgreeOnWellFormedPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},    {"main", "Main", false},  {"m*", "main", true},
      {"*/x", "a/b/x", true},    {"?ain", "main", true},   {"[mn]ain", "nain", true},
      {"[!a-c]x", "dx", true},   {"[!a-c]x", "ax", false}, {"[]]", "]", true},
      {"[a-]", "-", true},       {"a\\*", "a\\b", true},   {"a\xFF", "a\xFF", true},
      {"a\xFF", "a\xFE", false},
  };
  for (Malformed rule : {Malformed::kRefuse, Malformed::kLenient}) {
    for (const Case& c : cases) {
      Result<Wildcard> w = Wildcard::compile(c.pattern, rule);
      ASSERT_TRUE(w.ok()) << c.pattern;
      EXPECT_EQ(w->matches(c.text), c.match) << c.pattern << " vs " << c.text;
    }
  }
}

TEST(WildcardTest, MalformedBracketsAreRefusedOrTakenLeniently) {
  for (const char* pattern : {"[", "[!", "[abc", "main[", "[]", "[z-a]"}) {
    EXPECT_FALSE(Wildcard::compile(pattern, Malformed::kRefuse).ok()) << pattern;
    EXPECT_TRUE(Wildcard::compile(pattern, Malformed::kLenient).ok()) << pattern;
  }
  auto lenient = [](const char* pattern, const char* text) {
    return Wildcard::compile(pattern, Malformed::kLenient)->matches(text);
  };
  EXPECT_TRUE(lenient("[abc", "[abc"));
  EXPECT_FALSE(lenient("[abc", "a"));
  EXPECT_TRUE(lenient("a[", "a["));
  EXPECT_FALSE(lenient("[z-a]", "m"));
}

}  // namespace
}  // namespace qos
