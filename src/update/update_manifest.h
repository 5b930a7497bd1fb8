#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "base/semver.h"
#include "update/rfc3339.h"

namespace qos::update {

// Where one release package lives and its minisign signature.
struct PlatformEntry {
  std::string url;
  std::string signature;
};

// The update endpoint's answer, in one of two shapes: one package for every
// machine, or a package per platform key.
struct UpdateManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<Rfc3339Timestamp> pub_date;
  // Set for the per-platform shape; then `package` is unset.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  // Set for the single-package shape.
  std::optional<PlatformEntry> package;

  static Result<UpdateManifest> from_json(const Json& value);
};

// What a machine looks for in a per-platform manifest.
struct PlatformQuery {
  std::string target;  // `linux`, `darwin`, or the caller's custom target
  std::string arch;
  std::string installer;
  bool custom_target = false;  // then the target alone is the only key
  // The deployment's `dangerousInsecureTransportProtocol`: a package address
  // other than https is then accepted as endpoints are.
  bool insecure_transport_allowed = false;
};

// The failure of a chosen package address that is not https.
inline constexpr std::string_view kInsecurePackageUrl =
    "The release package URL must use a secure protocol like `https`.";

// The candidate keys, in the order they are tried.
std::vector<std::string> platform_keys(const PlatformQuery& query);

// The package this machine should use. Its address must be https (unless the
// query allows plain transport): the signature protects the content, not who
// sees what is installed or who can feed or stall the transfer. Entries of
// other platforms are not judged.
Result<PlatformEntry> select_package(const UpdateManifest& manifest, const PlatformQuery& query);

}  // namespace qos::update
