#include "release_check/release_check.h"

#include <cstdio>

#include "update/base64.h"
#include "update/build_platform.h"
#include "update/install/package_extractor.h"
#include "update/install/work_dir.h"
#include "update/minisign.h"
#include "update/package_download.h"
#include "update/update_checker.h"
#include "update/updater_settings.h"

namespace qos::release_check {
namespace {

// Where the shell would be installed; the check itself never touches it.
constexpr std::string_view kInstalledPath = "/opt/quintara-os";

ReleaseVerdict error_verdict(std::string_view text) {
  return ReleaseVerdict{Outcome::kError, "error: " + std::string(text)};
}

// The key id of a manifest signature, as minisign prints it; empty when the
// signature cannot be read (the download has verified it by then).
std::string signing_key_id(std::string_view signature_base64) {
  Result<std::string> text = update::decode_base64(signature_base64);
  if (!text.ok()) return "";
  Result<update::MinisignSignature> signature = update::MinisignSignature::parse(*text);
  if (!signature.ok()) return "";
  std::string hex;
  for (size_t i = signature->key_id.size(); i-- > 0;) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02X", signature->key_id[i]);
    hex += byte;
  }
  return hex;
}

Result<update::UpdateChecker> make_checker(const ReleaseCheckRequest& request,
                                           update::VersionRule rule) {
  Json settings_json = request.updater_settings;
  if (request.endpoint) settings_json["endpoints"] = Json::array({*request.endpoint});
  QOS_TRY_ASSIGN(update::UpdaterSettings settings,
                 update::UpdaterSettings::from_json(settings_json));
  update::CheckEnvironment environment;
  QOS_TRY_ASSIGN(environment.platform, update::BuildPlatform::from_names(request.os, request.arch));
  environment.package_kind = request.kind;
  environment.bundle_path = kInstalledPath;
  environment.extra_trusted_pem = request.extra_trusted_pem;
  update::CheckOptions options;
  options.timeout = request.timeout;
  options.version_rule = rule;
  return update::UpdateChecker::create(settings, request.version, std::move(options),
                                       std::move(environment));
}

// Why nothing would happen: the release on offer, if any, is not newer.
std::string nothing_line(const ReleaseCheckRequest& request) {
  Result<update::UpdateChecker> checker = make_checker(request, update::VersionRule::kAnyDifferent);
  if (checker.ok()) {
    Result<std::optional<update::AvailableUpdate>> other = checker->check();
    if (other.ok() && *other) {
      return "nothing: the published release " + (*other)->version + " is not newer than " +
             request.version;
    }
  }
  return "nothing: no release other than " + request.version +
         " is published (or the endpoint answers 204)";
}

}  // namespace

ReleaseVerdict check_release(const ReleaseCheckRequest& request) {
  Result<update::UpdateChecker> checker = make_checker(request, update::VersionRule::kNewer);
  if (!checker.ok()) return error_verdict(checker.error().message);
  Result<std::optional<update::AvailableUpdate>> found = checker->check();
  if (!found.ok()) return error_verdict(found.error().message);
  if (!*found) return ReleaseVerdict{Outcome::kNothing, nothing_line(request)};

  const update::AvailableUpdate& update = **found;
  Result<std::string> package = update::download_update(
      update, [](size_t, std::optional<uint64_t>) {}, [] {});
  if (!package.ok()) return error_verdict(package.error().message);
  // The installer unpacks before it moves anything; a package it would refuse
  // is an error the administrator has to see now.
  Result<update::WorkDir> scratch = update::WorkDir::create("quintara-check-");
  if (!scratch.ok()) return error_verdict(scratch.error().message);
  Result<void> unpacked = update::extract_package(*package, scratch->path());
  if (!unpacked.ok()) return error_verdict(unpacked.error().message);

  return ReleaseVerdict{Outcome::kInstall,
                        "install " + update.version + " from " + update.download_url + " (" +
                            std::to_string(package->size()) + " bytes, signed by key " +
                            signing_key_id(update.signature) + ")"};
}

}  // namespace qos::release_check
