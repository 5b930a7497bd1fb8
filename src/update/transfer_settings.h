#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "update/http_headers.h"

namespace qos::update {

// How the updater talks to the network; one set is shared by the check and
// the download of the same update, so that both behave alike.
struct TransferSettings {
  std::string user_agent;
  HeaderList headers;
  std::optional<std::chrono::milliseconds> timeout;  // for a whole request
  std::optional<std::string> proxy;                  // all traffic through it
  bool no_proxy = false;                             // not even from the environment
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  // One more trusted certificate authority (PEM) besides the system's; empty
  // in production builds.
  std::string extra_trusted_pem;
};

}  // namespace qos::update
