/*
 * Checks the two path rules that extraction rests on, using plain strings and no file system.
 * `member_place` turns an archive path into components below the bundle directory or refuses it,
 * and `link_target_stays_inside` judges a link target from the place of the link.
 */
#include "update/install/member_path.h"

#include <gtest/gtest.h>

namespace qos::update {
namespace {

// `App//a/./b/` becomes `a`, `b`: the first real component goes, as do empty and `.` parts. `..x`
// is an ordinary name.
TEST(MemberPlace, DropsTheFirstDirectoryAndEmptyParts) {
  struct Case {
    const char* path;
    std::vector<std::string> place;
  } cases[] = {
      {"Quintara OS.app", {}},
      {"Quintara OS.app/", {}},
      {"App/Contents/MacOS/x", {"Contents", "MacOS", "x"}},
      {"./App/a", {"a"}},
      {"App//a/./b/", {"a", "b"}},
      {"App/..x/x..", {"..x", "x.."}},
  };
  for (const Case& c : cases) {
    auto place = member_place(c.path);
    ASSERT_TRUE(place.ok()) << c.path;
    EXPECT_EQ(*place, c.place) << c.path;
  }
}

// A `..` component is refused even where the path would end up inside, as in `App/../App/a`.
TEST(MemberPlace, RefusesPathsLeavingTheDirectory) {
  for (const char* path : {"/App/a", "//a", "App/../../a", "../a", "App/a/..", "App/../App/a"}) {
    EXPECT_FALSE(member_place(path).ok()) << path;
  }
}

// The last component of `link` is its own name, so `d/a` may climb one level, not two. `b/../c` is
// refused because `b` could itself be a link leading elsewhere.
TEST(LinkTarget, StaysInsideOnlyWhenItCannotClimbOut) {
  using Place = std::vector<std::string>;
  struct Case {
    Place link;
    const char* target;
    bool inside;
  } cases[] = {
      {{"a"}, "b", true},
      {{"a"}, ".", true},
      {{"a"}, "./b/c", true},
      {{"d", "a"}, "../b", true},
      {{"d", "e", "a"}, "../../b/c", true},
      {{"a"}, "../b", false},
      {{"d", "a"}, "../../b", false},
      {{"d", "a"}, "b/../c", false},
      {{"d", "a"}, "/etc", false},
      {{"a"}, "", false},
      {{}, "b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(link_target_stays_inside(c.link, c.target), c.inside)
        << join_place(c.link, c.link.size()) << " -> " << c.target;
  }
}

}  // namespace
}  // namespace qos::update
