/*
 * Turns the release JSON into a checked manifest and picks the package for one machine. from_json
 * accepts two shapes, a `platforms` map or a single top-level package, and fails on the first bad
 * field. It leaves either platforms or package set, and select_package depends on that. The https
 * requirement is applied only to the chosen package, at selection.
 */
#include "update/update_manifest.h"

#include "update/json_fields.h"
#include "update/update_url.h"

namespace qos::update {
namespace {

// `name` is an alias of `version`. Having both is an error even if they agree, and a null value
// counts as present and fails the string test.
Result<SemVer> read_version(const Json& value) {
  const Json* version = find_member(value, "version");
  const Json* name = find_member(value, "name");
  if (version && name) return make_error("duplicate field `version`");
  const Json* given = version ? version : name;
  if (!given) return make_error("missing field `version`");
  if (!given->is_string()) return make_error(invalid_type_text(*given, "a string"));
  // A view into the JSON value, so dropping the prefix copies nothing; "v1.2.0" is parsed as
  // "1.2.0".
  std::string_view text = given->get_ref<const std::string&>();
  // Tags like v1.2.0 are common; only the lower-case prefix is dropped.
  while (text.starts_with('v')) text.remove_prefix(1);
  return SemVer::parse(text);
}

Result<std::string> read_url(const Json& value) {
  if (!value.is_string()) return make_error(invalid_type_text(value, "a URL string"));
  QOS_TRY_ASSIGN(ParsedUrl url, parse_absolute_url(value.get_ref<const std::string&>()));
  // Returns the parser's text of the address, not the string as it stood in the JSON.
  return std::move(url.text);
}

Result<PlatformEntry> read_platform_entry(const Json& value) {
  if (!value.is_object())
    return make_error(invalid_type_text(value, "struct ReleaseManifestPlatform"));
  const Json* url = find_member(value, "url");
  if (!url) return make_error("missing field `url`");
  PlatformEntry entry;
  QOS_TRY_ASSIGN(entry.url, read_url(*url));
  QOS_TRY_ASSIGN(entry.signature, required_string(value, "signature"));
  return entry;
}

}  // namespace

Result<UpdateManifest> UpdateManifest::from_json(const Json& value) {
  if (!value.is_object()) return make_error(invalid_type_text(value, "struct RemoteRelease"));
  UpdateManifest manifest;
  QOS_TRY_ASSIGN(manifest.version, read_version(value));
  QOS_TRY_ASSIGN(manifest.notes, optional_string(value, "notes"));

  QOS_TRY_ASSIGN(std::optional<std::string> pub_date, optional_string(value, "pub_date"));
  // A missing date is fine, but one that does not parse rejects the whole manifest.
  if (pub_date) {
    auto parsed = Rfc3339Timestamp::parse(*pub_date);
    if (!parsed) return make_error("invalid value for `pub_date`: " + parsed.error().message);
    manifest.pub_date = *parsed;
  }

  // A null `platforms` counts as absent and leads to the single-package form. An empty object does
  // not: it sets an empty map, and selection later finds no key.
  if (const Json* platforms = find_member(value, "platforms"); platforms && !platforms->is_null()) {
    if (!platforms->is_object()) return make_error(invalid_type_text(*platforms, "a map"));
    std::map<std::string, PlatformEntry> entries;
    // Every entry must be usable, not only this machine's: a broken entry
    // means a broken release.
    for (const auto& [key, entry] : platforms->items()) {
      QOS_TRY_ASSIGN(entries[key], read_platform_entry(entry));
    }
    manifest.platforms = std::move(entries);
  }

  // Read even when `platforms` is present, so a malformed top-level address fails the manifest
  // although the map would be used.
  const Json* url = find_member(value, "url");
  std::optional<std::string> package_url;
  if (url && !url->is_null()) {
    QOS_TRY_ASSIGN(package_url, read_url(*url));
  }
  QOS_TRY_ASSIGN(std::optional<std::string> signature, optional_string(value, "signature"));
  // Only without a map are the top-level address and signature mandatory.
  if (!manifest.platforms) {
    if (!package_url) return make_error("the `url` field was not set on the updater response");
    if (!signature) return make_error("the `signature` field was not set on the updater response");
    manifest.package = PlatformEntry{std::move(*package_url), std::move(*signature)};
  }
  return manifest;
}

// Most specific key first: target linux, arch x86_64 and installer deb give "linux-x86_64-deb",
// then "linux-x86_64". A custom target is used as the whole key, with nothing appended.
std::vector<std::string> platform_keys(const PlatformQuery& query) {
  if (query.custom_target) return {query.target};
  return {query.target + "-" + query.arch + "-" + query.installer, query.target + "-" + query.arch};
}

namespace {

Result<PlatformEntry> secure_package(const PlatformEntry& entry, const PlatformQuery& query) {
  // With the permission set, the entry passes whatever its scheme.
  if (query.insecure_transport_allowed) return entry;
  QOS_TRY_ASSIGN(const ParsedUrl url, parse_absolute_url(entry.url));
  if (url.scheme != "https") return make_error(std::string(kInsecurePackageUrl));
  return entry;
}

}  // namespace

Result<PlatformEntry> select_package(const UpdateManifest& manifest, const PlatformQuery& query) {
  // Dereferencing is valid because from_json sets `package` whenever it leaves `platforms` empty;
  // a manifest built by hand must do the same.
  if (!manifest.platforms) return secure_package(*manifest.package, query);
  const std::vector<std::string> keys = platform_keys(query);
  for (const std::string& key : keys) {
    // The first key found decides. If its address is refused for not being https, the error is
    // returned and the more general key is not tried.
    if (auto it = manifest.platforms->find(key); it != manifest.platforms->end())
      return secure_package(it->second, query);
  }
  if (query.custom_target) {
    return make_error("the platform `" + query.target +
                      "` was not found in the response `platforms` object");
  }
  // Lists the keys in the order tried, as in ["linux-x86_64-deb", "linux-x86_64"].
  std::string listed = "[";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) listed += ", ";
    listed += "\"" + keys[i] + "\"";
  }
  listed += "]";
  return make_error("None of the fallback platforms `" + listed +
                    "` were found in the response `platforms` object");
}

}  // namespace qos::update
