/*
 * Finds out whether a release should replace the running version, and from where to fetch it.
 * create turns settings, caller options and machine facts into one checker; check then fills in
 * each endpoint's address, fetches it and stops at the first usable manifest. The version rule and
 * the package choice are applied to that manifest alone. The transfer settings built in create
 * serve the check and travel on inside the resulting AvailableUpdate.
 */
#include "update/update_checker.h"

#include <cstdio>

#include "base/text.h"
#include "update/bundle_path.h"
#include "update/http_client.h"
#include "update/update_manifest.h"
#include "update/update_url.h"

namespace qos::update {
namespace {

// The order is that of the release relative to the running version. With 2.0.0 running, a release
// 1.9.0 gives a negative order: offered under kAnyDifferent, not under kNewer.
bool is_offered(const SemVer& current, const SemVer& release, VersionRule rule) {
  const auto order = compare_versions(release, current);
  return rule == VersionRule::kAnyDifferent ? order != 0 : order > 0;
}

}  // namespace

std::string encode_version_for_url(std::string_view version) {
  std::string out;
  // Unsigned, so that byte 0xC3 prints as %C3; a negative char would widen to an int with leading
  // F digits.
  for (unsigned char c : version) {
    if (c <= 0x1F || c == '+' || c >= 0x7F) {
      // Room for the percent sign, two hex digits and the terminating null.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string updater_user_agent(std::string_view version) {
  return "quintara-updater/" + std::string(version);
}

Result<CheckEnvironment> CheckEnvironment::of_running_build(std::string extra_trusted_pem,
                                                            TransferLimits limits) {
  CheckEnvironment environment;
  QOS_TRY_ASSIGN(environment.platform, running_build_platform());
  // This step cannot fail: an unrecognized marker yields kApp. The platform, executable path and
  // bundle path can, and each ends the function with its error.
  environment.package_kind = running_package_kind();
  QOS_TRY_ASSIGN(const std::filesystem::path executable, current_executable_path());
  QOS_TRY_ASSIGN(environment.bundle_path, bundle_path_for(executable));
  environment.extra_trusted_pem = std::move(extra_trusted_pem);
  environment.limits = limits;
  return environment;
}

Result<UpdateChecker> UpdateChecker::create(const UpdaterSettings& settings,
                                            std::string_view current_version, CheckOptions options,
                                            CheckEnvironment environment) {
  // Refused here so that a checker always has an endpoint to ask.
  if (settings.endpoints.empty()) return make_error("Updater does not have any endpoints set.");
  UpdateChecker checker;
  QOS_TRY_ASSIGN(checker.current_version_, SemVer::parse(current_version));
  checker.endpoints_ = settings.endpoints;
  checker.pubkey_ = settings.pubkey;
  checker.insecure_transport_allowed_ = settings.dangerous_insecure_transport_protocol;
  // Built before `options` and `environment` are moved below, because it copies from both. The
  // user agent carries the version text as it was passed in, not the parsed form.
  checker.transfer_ = TransferSettings{
      .user_agent = updater_user_agent(current_version),
      .headers = options.headers,
      .timeout = options.timeout,
      .proxy = options.proxy,
      .no_proxy = options.no_proxy,
      .accept_invalid_certs = settings.dangerous_accept_invalid_certs,
      .accept_invalid_hostnames = settings.dangerous_accept_invalid_hostnames,
      .extra_trusted_pem = environment.extra_trusted_pem,
      .limits = environment.limits,
  };
  checker.options_ = std::move(options);
  checker.environment_ = std::move(environment);
  return checker;
}

std::string UpdateChecker::request_address(std::string_view endpoint) const {
  const std::string version = encode_version_for_url(current_version_.to_string());
  // A custom target replaces only the {{target}} value; {{arch}} and {{bundle_type}} still
  // describe this machine.
  const std::string& target =
      options_.custom_target ? *options_.custom_target : environment_.platform.target;
  const std::string_view kind = package_kind_name(environment_.package_kind);
  std::string address(endpoint);
  // A URL parser percent-encodes braces in the path but not in the query, so
  // both spellings of each placeholder can occur.
  address = replace_all(address, "%7B%7Bcurrent_version%7D%7D", version);
  address = replace_all(address, "%7B%7Btarget%7D%7D", target);
  address = replace_all(address, "%7B%7Barch%7D%7D", environment_.platform.arch);
  address = replace_all(address, "%7B%7Bbundle_type%7D%7D", kind);
  address = replace_all(address, "{{current_version}}", version);
  address = replace_all(address, "{{target}}", target);
  address = replace_all(address, "{{arch}}", environment_.platform.arch);
  address = replace_all(address, "{{bundle_type}}", kind);
  return address;
}

Result<std::optional<AvailableUpdate>> UpdateChecker::check() const {
  // Works on a copy, so the default Accept header does not reach the transfer settings handed on
  // with the update.
  HeaderList headers = transfer_.headers;
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/json");

  std::optional<Error> last_error;
  std::optional<UpdateManifest> manifest;
  Json raw_json;
  for (const std::string& endpoint : endpoints_) {
    // An address that does not parse once filled in ends the whole check; later endpoints are not
    // tried.
    QOS_TRY_ASSIGN(const ParsedUrl address, parse_absolute_url(request_address(endpoint)));

    long status = 0;
    std::string body;
    const HttpGetCallbacks callbacks{
        .on_head =
            [&](const HttpResponseHead& head) {
              // Stored outside the callback because the loop judges the status after http_get
              // returns. The answer is true for 200 and false for 204 or 404.
              status = head.status;
              return status >= 200 && status <= 299 && status != 204;
            },
        .on_chunk = [&](std::string_view chunk) { body.append(chunk); },
        .max_body = transfer_.limits.max_manifest_bytes,
    };
    const HttpGetOutcome outcome = http_get(transfer_, address.text, headers, callbacks);
    if (const auto* failure = std::get_if<HttpError>(&outcome)) {
      // Builder and body failures end the check at once, the latter reported as a decode error.
      // Other failures are remembered and the next endpoint is asked.
      if (failure->kind == HttpErrorKind::kBuilder) return make_error(failure->text());
      if (failure->kind == HttpErrorKind::kBody) {
        return make_error(HttpError{HttpErrorKind::kDecode, failure->url}.text());
      }
      last_error = make_error(failure->text());
      continue;
    }
    // Leaves last_error untouched: if one endpoint cannot be reached and the next answers 404, the
    // first failure is what gets reported.
    if (status < 200 || status > 299) continue;
    // An endpoint's 204 is a final "no update", even if an earlier endpoint failed.
    if (status == 204) return std::optional<AvailableUpdate>{};

    auto parsed = parse_json(body);
    // Text that is not JSON ends the check, whereas well-formed JSON that is no usable manifest
    // lets the next endpoint try.
    if (!parsed) return make_error(HttpError{HttpErrorKind::kDecode, address.text}.text());
    auto interpreted = UpdateManifest::from_json(*parsed);
    if (!interpreted) {
      last_error = std::move(interpreted).error();
      continue;
    }
    // Drops the failure of an earlier endpoint, which would otherwise turn this success into an
    // error after the loop.
    last_error.reset();
    manifest = std::move(interpreted).value();
    raw_json = std::move(parsed).value();
    break;
  }
  if (last_error) return std::move(*last_error);
  // Reached when every endpoint answered with a status outside 200 to 299, so there is no specific
  // error to pass on.
  if (!manifest) return make_error("Could not fetch a valid release JSON from the remote");

  const bool offered = is_offered(current_version_, manifest->version, options_.version_rule);
  // The package is chosen even for a release that is not offered, so a
  // manifest that lacks this machine is reported all the same.
  const PlatformQuery query{
      .target = options_.custom_target ? *options_.custom_target : environment_.platform.target,
      .arch = environment_.platform.arch,
      .installer = std::string(package_kind_name(environment_.package_kind)),
      .custom_target = options_.custom_target.has_value(),
      .insecure_transport_allowed = insecure_transport_allowed_,
  };
  QOS_TRY_ASSIGN(PlatformEntry package, select_package(*manifest, query));
  // The same empty result as for a 204; callers cannot tell the two apart.
  if (!offered) return std::optional<AvailableUpdate>{};

  return std::optional<AvailableUpdate>(AvailableUpdate{
      .current_version = current_version_.to_string(),
      .version = manifest->version.to_string(),
      .date = manifest->pub_date,
      .body = manifest->notes,
      .raw_json = std::move(raw_json),
      .download_url = std::move(package.url),
      .signature = std::move(package.signature),
      .target = query.target,
      .pubkey = pubkey_,
      .bundle_path = environment_.bundle_path,
      .transfer = transfer_,
  });
}

}  // namespace qos::update
