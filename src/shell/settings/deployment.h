#pragma once

#include <cstdint>
#include <string>

namespace qos::shell {

// The values a deployment compiles in (see cmake/deployment.cmake). The core
// receives them as a value so tests can build settings for any panel.
struct Deployment {
  std::string panel_url;               // the panel's root address, https, path "/"
  std::string update_endpoint;         // the panel's origin + /downloads/latest.json
  std::string update_pubkey;           // base64 of the minisign public key file
  std::string version;                 // semantic version text
  std::string opener_program;          // opens addresses in the system's handlers
  std::string extra_trusted_cert_pem;  // empty in production builds
  std::string pkexec_program;          // runs a command as the administrator
  std::uint64_t update_max_manifest_bytes = 1 << 20;
  std::uint64_t update_max_package_bytes = std::uint64_t{512} << 20;
  std::uint32_t update_stall_seconds = 60;  // a window this long below 10 bytes/s fails a transfer
  std::uint32_t update_lock_wait_seconds = 300;      // an installation waits this long for another
  std::uint32_t update_restore_window_seconds = 60;  // a replaced version can come back this long
  std::uint32_t update_task_ceiling_seconds = 3600;  // the start-up task's transfers, together
  // The updater's dangerousInsecureTransportProtocol: test builds that serve
  // releases over plain http; configure refuses such an endpoint otherwise.
  bool update_insecure_transport = false;
};

}  // namespace qos::shell
