/*
 * Builds the updater settings from JSON field by field, ending at the first failure; endpoint
 * schemes are noted while parsing but judged last, once the flag that can permit them is read.
 */
#include "update/updater_settings.h"

#include "update/json_fields.h"
#include "update/update_url.h"

namespace qos::update {

Result<UpdaterSettings> UpdaterSettings::from_json(const Json& value) {
  if (!value.is_object()) return make_error(invalid_type_text(value, "struct UpdaterSettings"));
  UpdaterSettings settings;
  // Stays true when the list is absent, null or empty, so having no endpoints passes the https
  // check.
  bool all_https = true;

  if (const Json* endpoints = find_member(value, "endpoints"); endpoints && !endpoints->is_null()) {
    if (!endpoints->is_array()) return make_error(invalid_type_text(*endpoints, "a sequence"));
    for (const Json& endpoint : *endpoints) {
      if (!endpoint.is_string()) return make_error(invalid_type_text(endpoint, "a string"));
      QOS_TRY_ASSIGN(ParsedUrl url, parse_absolute_url(endpoint.get_ref<const std::string&>()));
      // An http endpoint followed by an https one still leaves this false.
      all_https = all_https && url.scheme == "https";
      settings.endpoints.push_back(std::move(url.text));
    }
  }
  QOS_TRY_ASSIGN(settings.pubkey, required_string(value, "pubkey"));
  // Kept as raw JSON of whatever type; null leaves the default empty object.
  if (const Json* windows = find_member(value, "windows"); windows && !windows->is_null()) {
    settings.windows = *windows;
  }
  QOS_TRY_ASSIGN(settings.dangerous_insecure_transport_protocol,
                 optional_flag(value, "dangerousInsecureTransportProtocol"));
  QOS_TRY_ASSIGN(settings.dangerous_accept_invalid_certs,
                 optional_flag(value, "dangerousAcceptInvalidCerts"));
  QOS_TRY_ASSIGN(settings.dangerous_accept_invalid_hostnames,
                 optional_flag(value, "dangerousAcceptInvalidHostnames"));

  // A missing pubkey is therefore reported before a plain endpoint.
  if (!all_https && !settings.dangerous_insecure_transport_protocol) {
    return make_error("The configured updater endpoint must use a secure protocol like `https`.");
  }
  return settings;
}

}  // namespace qos::update
