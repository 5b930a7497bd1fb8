#include "base/semver.h"

#include <gtest/gtest.h>

namespace qos {
namespace {

TEST(SemVerParse, CanonicalTextRoundTrips) {
  for (const char* text :
       {"0.5.0", "1.2.3-beta.1", "1.0.0-alpha-1.0+build.007", "10.20.30+5", "0.0.0-0"}) {
    auto version = SemVer::parse(text);
    ASSERT_TRUE(version.ok()) << text << ": " << version.error().message;
    EXPECT_EQ(version->to_string(), text);
  }
}

TEST(SemVerParse, RefusesWhatTheStandardRefuses) {
  for (const char* text : {"", "0.6", "1", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-",
                           "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "v1.2.3", "1.2.3 ",
                           " 1.2.3", "1.2.x", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(SemVer::parse(text).ok()) << text;
  }
}

TEST(SemVerParse, KeepsLargestNumbers) {
  auto version = SemVer::parse("18446744073709551615.0.0");
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(version->major, 18446744073709551615ull);
}

struct OrderCase {
  const char* lower;
  const char* higher;
};

// Each pair must compare lower < higher under the update check's order.
TEST(SemVerOrder, CheckOrderTable) {
  const OrderCase cases[] = {
      {"0.5.0", "0.5.1"},
      {"0.5.0", "0.5.0+2"},
      {"0.5.0-beta.1", "0.5.0"},
      {"0.4.9", "0.5.0"},
      {"0.9.0", "0.10.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-1", "1.0.0-a"},
      {"1.0.0+2", "1.0.0+10"},
      {"1.0.0+1", "1.0.0+01"},
      {"1.0.0+9", "1.0.0+a"},
      {"1.0.0+a", "1.0.0+b"},
      {"1.0.0+a", "1.0.0+a.1"},
      {"1.0.0+zzz", "1.0.1"},
  };
  for (const auto& c : cases) {
    auto lower = SemVer::parse(c.lower);
    auto higher = SemVer::parse(c.higher);
    ASSERT_TRUE(lower.ok() && higher.ok()) << c.lower << " " << c.higher;
    EXPECT_TRUE(compare_versions(*lower, *higher) < 0) << c.lower << " < " << c.higher;
    EXPECT_TRUE(compare_versions(*higher, *lower) > 0) << c.higher << " > " << c.lower;
  }
}

TEST(SemVerOrder, PrecedenceIgnoresBuildMetadata) {
  auto plain = SemVer::parse("0.5.0");
  auto built = SemVer::parse("0.5.0+2");
  ASSERT_TRUE(plain.ok() && built.ok());
  EXPECT_TRUE(compare_precedence(*plain, *built) == 0);
  EXPECT_TRUE(compare_versions(*plain, *built) < 0);
  EXPECT_TRUE(compare_versions(*built, *built) == 0);
}

}  // namespace
}  // namespace qos
