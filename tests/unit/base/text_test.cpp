#include "base/text.h"

#include <gtest/gtest.h>

namespace qos {
namespace {

TEST(ReplaceAllTest, ReplacesEveryOccurrenceLeftToRightWithoutRescanning) {
  EXPECT_EQ(replace_all("a__X__b__X__", "__X__", "1"), "a1b1");
  EXPECT_EQ(replace_all("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(replace_all("abab", "ab", ""), "");
  EXPECT_EQ(replace_all("none here", "x", "y"), "none here");
  EXPECT_EQ(replace_all("text", "", "y"), "text");
  EXPECT_EQ(replace_all("", "x", "y"), "");
}

}  // namespace
}  // namespace qos
