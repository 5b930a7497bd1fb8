/*
 * Replays an update without installing it: a checker built from the request looks for a newer
 * release, the package is downloaded and unpacked into a scratch directory, and the installer's
 * checks judge it there. The first failure ends the run, and its text becomes the verdict's line.
 * When the request names an installed application, check_release adds what it finds on this desk
 * and may turn an install into nothing or an error. The step list is shared between the two
 * halves: the second places its lines by prefix and by fixed position, so each return of the first
 * half fills in check, download and package, in that order.
 */
#include "release_check/release_check.h"

#include <array>

#include "release_check/sandbox_check.h"

#include "update/base64.h"
#include "update/build_platform.h"
#include "update/install/app_manifest.h"
#include "update/install/library_check.h"
#include "update/install/new_app_check.h"
#include "update/install/package_extractor.h"
#include "update/install/refused_version.h"
#include "update/install/work_dir.h"
#include "update/minisign.h"
#include "update/package_download.h"
#include "update/update_checker.h"
#include "update/updater_settings.h"
#include "update/version_marker.h"

namespace qos::release_check {
namespace {

// Where the shell would be installed; the check itself never touches it.
constexpr std::string_view kInstalledPath = "/opt/quintara-os";

// Leaves steps, offered version and libraries empty; callers add the steps reached, and the
// offered version once one is known.
ReleaseVerdict error_verdict(std::string_view text) {
  return ReleaseVerdict{Outcome::kError, "error: " + std::string(text), {}, {}, {}};
}

// The key id of a manifest signature, as minisign prints it; empty when the
// signature cannot be read (the download has verified it by then).
std::string signing_key_id(std::string_view signature_base64) {
  // Two layers are undone: base64 gives the signature's text, and parsing that text gives the key
  // id. The id comes back as exactly 16 characters in an array, so the string is built from its
  // bounds and not from a terminator.
  Result<std::string> text = update::decode_base64(signature_base64);
  if (!text.ok()) return "";
  Result<update::MinisignSignature> signature = update::MinisignSignature::parse(*text);
  if (!signature.ok()) return "";
  const std::array<char, 16> hex = update::minisign_key_id_text(signature->key_id);
  return std::string(hex.begin(), hex.end());
}

// Both checks of a run come through here and differ only in the version rule, so they ask the same
// endpoints as the same machine and version.
Result<update::UpdateChecker> make_checker(const ReleaseCheckRequest& request,
                                           update::VersionRule rule) {
  // Worked on as a copy, because the endpoint override below must not alter the caller's request.
  Json settings_json = request.updater_settings;
  // The override replaces the whole list, so none of the configured endpoints is asked as a
  // fallback.
  if (request.endpoint) settings_json["endpoints"] = Json::array({*request.endpoint});
  QOS_TRY_ASSIGN(update::UpdaterSettings settings,
                 update::UpdaterSettings::from_json(settings_json));
  update::CheckEnvironment environment;
  QOS_TRY_ASSIGN(environment.platform, update::BuildPlatform::from_names(request.os, request.arch));
  environment.package_kind = request.kind;
  environment.bundle_path = kInstalledPath;
  environment.extra_trusted_pem = request.extra_trusted_pem;
  environment.limits = request.limits;
  update::CheckOptions options;
  options.timeout = request.timeout;
  options.version_rule = rule;
  return update::UpdateChecker::create(settings, request.version, std::move(options),
                                       std::move(environment));
}

// Why nothing would happen: the release on offer, if any, is not newer.
std::string nothing_line(const ReleaseCheckRequest& request) {
  // Called after the check for a newer release came back empty. Asking again for any different
  // version tells an older release from none: with 2.0.0 installed and 1.9.0 published, the first
  // rule offers nothing and this one finds 1.9.0, which the line then names.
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

// The endpoint addresses as configured, placeholders unfilled.
std::string endpoints_asked(const ReleaseCheckRequest& request) {
  // Mirrors the override in make_checker, so the step line names the address that is really asked.
  if (request.endpoint) return *request.endpoint;
  std::string text;
  const Json endpoints = request.updater_settings.value("endpoints", Json::array());
  for (const Json& endpoint : endpoints) {
    // Entries that are not strings are left out of the text: "a", 5, "b" gives "a, b".
    if (!endpoint.is_string()) continue;
    if (!text.empty()) text += ", ";
    text += endpoint.get<std::string>();
  }
  return text;
}

// The installer's checks of the unpacked package; says what passed. A
// package for another machine cannot be judged here beyond its manifest.
Result<std::string> check_package(const ReleaseCheckRequest& request,
                                  const std::filesystem::path& tree,
                                  const update::AvailableUpdate& update) {
  // Both names must match the machine this program was compiled for; with only one matching, the
  // package is judged by its manifest alone.
  if (request.os == update::compiled_os_name() && request.arch == update::compiled_arch_name()) {
    QOS_TRY(update::check_new_application(tree, std::string(kExecutableName), update.version));
    return "passes the installer's checks (manifest, executable `" + std::string(kExecutableName) +
           "`, version " + update.version + ")";
  }
  if (auto manifest = update::check_manifest_lists_everything(tree); !manifest)
    return make_error("The package is not a complete application: " + manifest.error().message);
  return "its manifest lists everything; its executable is for " + request.os + "-" + request.arch +
         " and is not judged on this machine";
}

// The release's part: check, download and verification, the package.
ReleaseVerdict check_published_release(const ReleaseCheckRequest& request) {
  ReleaseVerdict verdict;
  const std::string endpoint_text = endpoints_asked(request);

  Result<update::UpdateChecker> checker = make_checker(request, update::VersionRule::kNewer);
  // A failure here comes from the settings or the platform names, before any endpoint is asked, so
  // the check line carries no address.
  if (!checker.ok()) {
    verdict = error_verdict(checker.error().message);
    verdict.steps = {"check: " + checker.error().message, "download: not reached",
                     "package: not reached"};
    return verdict;
  }
  Result<std::optional<update::AvailableUpdate>> found = checker->check();
  if (!found.ok()) {
    verdict = error_verdict(found.error().message);
    verdict.steps = {
        "check: " + endpoint_text + " as " + request.version + ": " + found.error().message,
        "download: not reached", "package: not reached"};
    return verdict;
  }
  // The outer result held no error, so an empty inner optional means the check worked and found
  // nothing newer.
  if (!*found) {
    verdict = ReleaseVerdict{Outcome::kNothing, nothing_line(request), {}, {}, {}};
    verdict.steps = {"check: " + endpoint_text + " as " + request.version + ": no newer release",
                     "download: not reached", "package: not reached"};
    return verdict;
  }
  // Refers into `found`, which has to stay alive to the end of the function. The local name does
  // not disturb the `update::` names below, since lookup before `::` considers only namespaces and
  // types.
  const update::AvailableUpdate& update = **found;
  const std::string check_line =
      "check: " + endpoint_text + " as " + request.version + ": offers " + update.version;

  // The two callbacks do nothing, as this run shows no progress.
  Result<update::PackageBytes> package = update::download_update(
      update, [](size_t, std::optional<uint64_t>) {}, [] {});
  if (!package.ok()) {
    verdict = error_verdict(package.error().message);
    verdict.steps = {check_line,
                     "download: " + update.download_url + ": " + package.error().message,
                     "package: not reached"};
    // Set on failures too from here on, because check_release compares the offer with the version
    // this desk refused even when the package could not be fetched.
    verdict.offered = update.version;
    return verdict;
  }
  const std::string key_id = signing_key_id(update.signature);
  const std::string download_line = "download: " + std::to_string(package->size()) +
                                    " bytes from " + update.download_url + ", signature by key " +
                                    key_id + " verified";
  // The installer unpacks and checks the new application before it moves
  // anything; a package it would refuse is an error the administrator has to
  // see now.
  auto package_error = [&](std::string_view text) {
    ReleaseVerdict refused = error_verdict(text);
    refused.steps = {check_line, download_line, "package: " + std::string(text)};
    refused.offered = update.version;
    return refused;
  };
  // The unpacked tree lies inside this directory, so `scratch` is kept in scope until the last
  // check has read it.
  Result<update::WorkDir> scratch = update::WorkDir::create("quintara-check-");
  if (!scratch.ok()) return package_error(scratch.error().message);
  const std::filesystem::path tree = scratch->path() / "app";
  std::error_code ec;
  if (!std::filesystem::create_directory(tree, ec)) return package_error(ec.message());
  if (Result<void> unpacked = update::extract_package(*package, tree); !unpacked.ok())
    return package_error(unpacked.error().message);
  Result<std::string> checked = check_package(request, tree, update);
  if (!checked.ok()) return package_error(checked.error().message);
  // On the desk itself: its loader resolves the new executable as the
  // installer's own check does, with the installer's text.
  std::optional<std::string> libraries;
  // The loader can speak only for its own machine. In other cases `libraries` stays empty, which
  // check_release prints as "not reached".
  if (request.app && request.os == update::compiled_os_name() &&
      request.arch == update::compiled_arch_name()) {
    const std::string name(kExecutableName);
    Result<void> resolved = update::check_libraries(tree / name, name);
    if (!resolved.ok()) {
      ReleaseVerdict refused = package_error(resolved.error().message);
      // The package itself passed, so its step line is put back to the passing text; the loader's
      // complaint goes to `libraries` and remains the verdict's line.
      refused.steps.back() = "package: " + *checked;
      refused.libraries = resolved.error().message;
      return refused;
    }
    libraries =
        "this machine's loader resolves every library and symbol version `" + name + "` needs";
  }

  verdict =
      ReleaseVerdict{Outcome::kInstall,
                     "install " + update.version + " from " + update.download_url + " (" +
                         std::to_string(package->size()) + " bytes, signed by key " + key_id + ")",
                     {},
                     update.version,
                     std::move(libraries)};
  verdict.steps = {check_line, download_line, "package: " + *checked};
  return verdict;
}

}  // namespace

ReleaseVerdict check_release(const ReleaseCheckRequest& request) {
  ReleaseVerdict verdict = check_published_release(request);
  if (!request.app) return verdict;

  const std::filesystem::path& app = *request.app;
  // Puts the libraries line right behind the package line. Inserting invalidates the iterators of
  // the vector, so the loop has to stop at once.
  for (auto step = verdict.steps.begin(); step != verdict.steps.end(); ++step) {
    if (!step->starts_with("package: ")) continue;
    verdict.steps.insert(step + 1, "libraries: " + verdict.libraries.value_or("not reached"));
    break;
  }
  Result<std::string> installed = update::read_version_marker(app / std::string(kExecutableName));
  std::string application = "application: " + app.string() + " carries version ";
  application += installed ? *installed : "? (" + installed.error().message + ")";
  // With 1.4.0 in the executable and 1.3.0 in the request, the line ends "carries version 1.4.0,
  // checked as 1.3.0". An unreadable marker also gets this ending, since the reader then needs to
  // know which version was used.
  if (!installed || *installed != request.version) application += ", checked as " + request.version;
  // Goes to the front and moves the other steps back by one; the fixed position used for the
  // refused version below counts on that.
  verdict.steps.insert(verdict.steps.begin(), std::move(application));

  // The start-up task asks, then passes over the one version this desk
  // could not start, whatever the package holds.
  const std::optional<std::string> refused = update::refused_version(app);
  std::string refused_line = "refused version: ";
  if (!refused) {
    refused_line += "none";
  } else {
    refused_line += *refused + " could not start on this desk; it is not installed again";
    // The note appears only when something is on offer and differs from the refused version: 1.5.0
    // refused and 1.5.1 offered.
    if (!verdict.offered.empty() && *refused != verdict.offered)
      refused_line +=
          " (the offer of " + verdict.offered + " clears this at the desk's next start)";
  }
  // Index 0 is now the application and 1 the check, so position 2 puts this line between check and
  // download, where the start-up task would ask.
  verdict.steps.insert(verdict.steps.begin() + 2, std::move(refused_line));
  // Replaces an error as well as an install: if the refused version is the one offered, a failed
  // download or package no longer matters. Steps keep what was found.
  if (refused && *refused == verdict.offered) {
    verdict.outcome = Outcome::kNothing;
    verdict.line = "nothing: this desk refused " + *refused + ", which could not start here";
  }

  // A user named in the request takes precedence over the one running this program; the
  // installation and sandbox checks both judge for that same user.
  const DeskUser user = request.desk_user ? *request.desk_user : current_desk_user();
  InstallationFindings findings = check_installation(app, user, request.limits.install_lock_wait);
  verdict.steps.insert(verdict.steps.end(), findings.lines.begin(), findings.lines.end());
  verdict.steps.push_back(check_web_sandbox(user));
  // A refusal by the installation matters only if something would be installed. A verdict of
  // nothing or an earlier error keeps its own line, and the refusal shows just in the steps.
  if (verdict.outcome == Outcome::kInstall && findings.refusal) {
    ReleaseVerdict stopped = error_verdict(*findings.refusal);
    stopped.steps = std::move(verdict.steps);
    return stopped;
  }
  return verdict;
}

}  // namespace qos::release_check
