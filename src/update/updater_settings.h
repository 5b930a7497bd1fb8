#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace qos::update {

// The updater's entry of the service settings, read once when the updater
// service is set up.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // normalised absolute URLs, in order
  std::string pubkey;
  Json windows = Json::object();
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;

  // Refuses any endpoint whose scheme is not https unless the insecure
  // transport flag is set; members it does not know are ignored.
  static Result<UpdaterSettings> from_json(const Json& value);
};

}  // namespace qos::update
