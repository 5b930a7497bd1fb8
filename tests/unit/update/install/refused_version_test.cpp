#include "update/install/refused_version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "unit/update/install/tree_snapshot.h"
#include "update/install/work_dir.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;

TEST(RefusedVersion, LivesBesideTheApplicationAndIsReplacedOrCleared) {
  auto sandbox = WorkDir::create("qos-refused-test-");
  ASSERT_TRUE(sandbox.ok());
  const fs::path bundle = sandbox->path() / "quintara-os";
  EXPECT_EQ(refused_version_path(bundle), sandbox->path() / "quintara-refused-version");
  EXPECT_EQ(refused_version(bundle), std::nullopt);

  ASSERT_TRUE(record_refused_version(bundle, "0.5.1").ok());
  EXPECT_EQ(testing::read_text(refused_version_path(bundle)), "0.5.1\n");
  EXPECT_EQ(refused_version(bundle), std::optional<std::string>("0.5.1"));
  ASSERT_TRUE(record_refused_version(bundle, "0.6.0-beta.1").ok());
  EXPECT_EQ(refused_version(bundle), std::optional<std::string>("0.6.0-beta.1"));

  clear_refused_version(bundle);
  EXPECT_FALSE(fs::exists(refused_version_path(bundle)));
  clear_refused_version(bundle);
}

TEST(RefusedVersion, OnlyTheRefusedVersionIsHeldBackAndAnotherOneEndsTheRefusal) {
  auto sandbox = WorkDir::create("qos-refused-test-");
  ASSERT_TRUE(sandbox.ok());
  const fs::path bundle = sandbox->path() / "quintara-os";
  EXPECT_FALSE(offer_is_refused(bundle, "0.5.1"));
  ASSERT_TRUE(record_refused_version(bundle, "0.5.1").ok());

  EXPECT_TRUE(offer_is_refused(bundle, "0.5.1"));
  EXPECT_TRUE(offer_is_refused(bundle, "0.5.1"));
  EXPECT_FALSE(offer_is_refused(bundle, "0.5.2"));
  EXPECT_EQ(refused_version(bundle), std::nullopt);
  EXPECT_FALSE(offer_is_refused(bundle, "0.5.1"));
}

TEST(RefusedVersion, WhatIsNotOurRecordIsNoRecordAndNeverWrittenThrough) {
  const struct {
    const char* name;
    std::function<void(const fs::path& record, const fs::path& elsewhere)> plant;
    bool writable;
  } cases[] = {
      {"a link to a file",
       [](const fs::path& r, const fs::path& e) {
         testing::write_text(e, "0.5.1\n");
         fs::create_symlink(e, r);
       },
       false},
      {"a directory", [](const fs::path& r, const fs::path&) { fs::create_directory(r); }, false},
      {"a FIFO", [](const fs::path& r, const fs::path&) { ::mkfifo(r.c_str(), 0600); }, false},
      {"empty", [](const fs::path& r, const fs::path&) { testing::write_text(r, ""); }, true},
      {"two lines",
       [](const fs::path& r, const fs::path&) { testing::write_text(r, "0.5.1\n0.5.2\n"); }, true},
      {"too long",
       [](const fs::path& r, const fs::path&) { testing::write_text(r, std::string(200, '1')); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sandbox = WorkDir::create("qos-refused-test-");
    ASSERT_TRUE(sandbox.ok());
    const fs::path bundle = sandbox->path() / "quintara-os";
    const fs::path elsewhere = sandbox->path() / "elsewhere";
    c.plant(refused_version_path(bundle), elsewhere);

    EXPECT_EQ(refused_version(bundle), std::nullopt);
    EXPECT_EQ(record_refused_version(bundle, "0.5.9").ok(), c.writable);
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(testing::read_text(elsewhere), "0.5.1\n");
    }
  }
}

}  // namespace
}  // namespace qos::update
