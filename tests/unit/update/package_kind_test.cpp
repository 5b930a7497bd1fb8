#include "update/package_kind.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace qos::update {
namespace {

// Built at run time so that this file adds no second copy of the bytes to
// the executable.
std::string delivered_marker() {
  return std::string("QOS-PACKAGE-KIND:") + std::string("unknown___");
}

TEST(PackageKind, MarkerTable) {
  const std::pair<const char*, PackageKind> cases[] = {
      {"QOS-PACKAGE-KIND:deb_______", PackageKind::kDeb},
      {"QOS-PACKAGE-KIND:rpm_______", PackageKind::kRpm},
      {"QOS-PACKAGE-KIND:appimage__", PackageKind::kAppImage},
      {"QOS-PACKAGE-KIND:msi_______", PackageKind::kMsi},
      {"QOS-PACKAGE-KIND:nsis______", PackageKind::kNsis},
      {"QOS-PACKAGE-KIND:app_______", PackageKind::kApp},
      {"QOS-PACKAGE-KIND:deb", PackageKind::kApp},
      {"QOS-PACKAGE-KIND:DEB_______", PackageKind::kApp},
      {"", PackageKind::kApp},
  };
  for (const auto& [marker, kind] : cases) {
    EXPECT_EQ(package_kind_from_marker(marker), kind) << marker;
  }
  EXPECT_EQ(package_kind_from_marker(delivered_marker()), PackageKind::kApp);
}

TEST(PackageKind, NamesAreThePlatformKeyInstallerNames) {
  EXPECT_EQ(package_kind_name(PackageKind::kDeb), "deb");
  EXPECT_EQ(package_kind_name(PackageKind::kAppImage), "appimage");
  EXPECT_EQ(package_kind_name(PackageKind::kApp), "app");
}

// A packaging step finds the marker by its bytes and overwrites it in place,
// so the delivered bytes must be in the executable exactly once.
TEST(PackageKind, DeliveredMarkerSitsOnceInTheExecutable) {
  std::ifstream file("/proc/self/exe", std::ios::binary);
  ASSERT_TRUE(file.good());
  const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string marker = delivered_marker();
  const size_t first = image.find(marker);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(image.find(marker, first + 1), std::string::npos);
  EXPECT_EQ(running_package_kind(), PackageKind::kApp);
}

}  // namespace
}  // namespace qos::update
