#include "update/package_kind.h"

#include <array>
#include <string>

namespace qos::update {
namespace {

// The bytes a packaging step looks for and overwrites. `used` keeps the array
// in the binary and `volatile` makes every read go to the bytes in the file,
// so the compiler cannot fold the delivered value into the code.
[[gnu::used]] const volatile char kPackageKindMarker[kPackageKindMarkerSize + 1] =
    "QOS-PACKAGE-KIND:unknown___";

constexpr std::string_view kMarkerPrefix = "QOS-PACKAGE-KIND:";

constexpr std::array<PackageKind, 5> kPackagedKinds = {PackageKind::kDeb, PackageKind::kRpm,
                                                       PackageKind::kAppImage, PackageKind::kMsi,
                                                       PackageKind::kNsis};

std::string marker_for(PackageKind kind) {
  std::string marker = std::string(kMarkerPrefix) + std::string(package_kind_name(kind));
  marker.resize(kPackageKindMarkerSize, '_');
  return marker;
}

}  // namespace

std::string_view package_kind_name(PackageKind kind) {
  switch (kind) {
    case PackageKind::kDeb: return "deb";
    case PackageKind::kRpm: return "rpm";
    case PackageKind::kAppImage: return "appimage";
    case PackageKind::kMsi: return "msi";
    case PackageKind::kNsis: return "nsis";
    case PackageKind::kApp: return "app";
  }
  return "app";
}

PackageKind package_kind_from_marker(std::string_view marker) {
  for (PackageKind kind : kPackagedKinds) {
    if (marker == marker_for(kind)) return kind;
  }
  return PackageKind::kApp;
}

PackageKind running_package_kind() {
  std::string marker(kPackageKindMarkerSize, '\0');
  for (size_t i = 0; i < kPackageKindMarkerSize; ++i) marker[i] = kPackageKindMarker[i];
  return package_kind_from_marker(marker);
}

}  // namespace qos::update
