/*
 * Checks that a pair of system and processor names is either taken over unchanged or refused with
 * an exact message, and that the running build reports the names it was compiled with.
 */
#include "update/build_platform.h"

#include <gtest/gtest.h>

namespace qos::update {
namespace {

constexpr const char* kBadOs = "Unsupported OS, expected one of `linux`, `darwin` or `windows`.";
constexpr const char* kBadArch =
    "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`.";

TEST(BuildPlatform, NamesTable) {
  struct Case {
    const char* os;
    const char* arch;
    // Null marks a pair that must be accepted; otherwise this is the whole text of the refusal.
    const char* failure;
  };
  // Each refused pair has just one bad name, so the message shows which of the two was checked.
  // Case counts: "Darwin" is refused where "darwin" passes.
  const Case cases[] = {
      {"linux", "x86_64", nullptr},      {"darwin", "x86_64", nullptr},
      {"darwin", "aarch64", nullptr},    {"windows", "x86", nullptr},
      {"linux", "arm", nullptr},         {"freebsd", "x86_64", kBadOs},
      {"Darwin", "x86_64", kBadOs},      {"linux", "riscv64", kBadArch},
      {"darwin", "universal", kBadArch},
  };
  for (const auto& c : cases) {
    auto platform = BuildPlatform::from_names(c.os, c.arch);
    if (!c.failure) {
      ASSERT_TRUE(platform.ok()) << c.os << " " << c.arch;
      EXPECT_EQ(platform->target, c.os);
      EXPECT_EQ(platform->arch, c.arch);
    } else {
      ASSERT_FALSE(platform.ok()) << c.os << " " << c.arch;
      EXPECT_EQ(platform.error().message, c.failure);
    }
  }
}

TEST(BuildPlatform, RunningBuildIsTheCompiledOne) {
  auto platform = running_build_platform();
  ASSERT_TRUE(platform.ok()) << platform.error().message;
  EXPECT_EQ(platform->target, compiled_os_name());
  EXPECT_EQ(platform->arch, compiled_arch_name());
#if defined(__linux__) && defined(__x86_64__)
  // The comparisons above would still hold if both sides were wrong alike; here the literal names
  // settle it.
  EXPECT_EQ(platform->target, "linux");
  EXPECT_EQ(platform->arch, "x86_64");
#endif
}

}  // namespace
}  // namespace qos::update
