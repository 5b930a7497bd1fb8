#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/semver.h"
#include "update/available_update.h"
#include "update/build_platform.h"
#include "update/http_headers.h"
#include "update/package_kind.h"
#include "update/updater_settings.h"

namespace qos::update {

// Which releases count as an update.
enum class VersionRule {
  kNewer,         // only a greater version
  kAnyDifferent,  // any other version, downgrades included
};

// What a caller of the check may choose.
struct CheckOptions {
  HeaderList headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  bool no_proxy = false;
  std::optional<std::string> custom_target;
  VersionRule version_rule = VersionRule::kNewer;
};

// Facts of the machine and build the check runs for.
struct CheckEnvironment {
  BuildPlatform platform;
  PackageKind package_kind = PackageKind::kApp;
  std::filesystem::path bundle_path;
  std::string extra_trusted_pem;
  TransferLimits limits;

  // This process: its platform, its package marker and the bundle around its
  // executable; the build's extra trusted certificate and transfer limits
  // come from its deployment record.
  static Result<CheckEnvironment> of_running_build(std::string extra_trusted_pem,
                                                   TransferLimits limits);
};

class UpdateChecker {
 public:
  static Result<UpdateChecker> create(const UpdaterSettings& settings,
                                      std::string_view current_version, CheckOptions options,
                                      CheckEnvironment environment);

  // Asks the endpoints in order. Nothing when there is no update to offer.
  // Blocks on the network: never call it on the main thread.
  Result<std::optional<AvailableUpdate>> check() const;

  // The address asked for one endpoint, with its placeholders filled in.
  std::string request_address(std::string_view endpoint) const;

  const TransferSettings& transfer() const { return transfer_; }

 private:
  UpdateChecker() = default;

  std::vector<std::string> endpoints_;
  SemVer current_version_;
  std::string pubkey_;
  bool insecure_transport_allowed_ = false;
  CheckOptions options_;
  CheckEnvironment environment_;
  TransferSettings transfer_;
};

// `+`, control bytes, DEL and non-ASCII bytes as `%XX`, so the version fits in
// a path or query (1.0.0+5 becomes 1.0.0%2B5).
std::string encode_version_for_url(std::string_view version);

// The user agent of every updater request.
std::string updater_user_agent(std::string_view version);

}  // namespace qos::update
