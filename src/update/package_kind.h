#pragma once

#include <string_view>

namespace qos::update {

// How this executable was packaged, read from a 27-byte marker that a
// packaging step overwrites in place.
enum class PackageKind { kDeb, kRpm, kAppImage, kMsi, kNsis, kApp };

inline constexpr size_t kPackageKindMarkerSize = 27;

// `deb`, `rpm`, `appimage`, `msi`, `nsis`, `app`; also the installer name in
// platform keys.
std::string_view package_kind_name(PackageKind kind);

// A marker that is none of the five packaging markers means `app`.
PackageKind package_kind_from_marker(std::string_view marker);

// The marker this executable carries (`QOS-PACKAGE-KIND:unknown___` as built).
PackageKind running_package_kind();

}  // namespace qos::update
