#pragma once

#include <string>

namespace qos::shell {

// The values a deployment compiles in (see cmake/deployment.cmake). The core
// receives them as a value so tests can build settings for any panel.
struct Deployment {
  std::string panel_url;        // the panel's root address, https, path "/"
  std::string update_endpoint;  // the panel's origin + /downloads/latest.json
  std::string update_pubkey;    // base64 of the minisign public key file
  std::string version;          // semantic version text
  std::string opener_program;   // opens addresses in the system's handlers
  std::string extra_trusted_cert_pem;  // empty in production builds
};

}  // namespace qos::shell
