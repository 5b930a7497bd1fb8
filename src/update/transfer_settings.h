#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "update/http_headers.h"
#include "update/install/install_lock.h"

namespace qos::update {

// What no update transfer, nor the wait for another installation, may
// exceed; deployment values.
struct TransferLimits {
  std::chrono::milliseconds connect_time{30000};
  // A transfer fails when a whole window of `low_speed_time` brings less
  // than `low_speed_bytes` a second (update/stall_window.h).
  long low_speed_bytes = 10;
  std::chrono::seconds low_speed_time{60};
  // How long the start-up task's transfers may take together.
  std::chrono::seconds task_ceiling{3600};
  // No transfer goes on past this instant (the start-up task's ceiling).
  std::optional<std::chrono::steady_clock::time_point> deadline;
  uint64_t max_manifest_bytes = 1 << 20;
  uint64_t max_package_bytes = uint64_t{512} << 20;
  // Past it, an installation that finds another one running fails.
  std::chrono::milliseconds install_lock_wait = kDefaultInstallLockWait;
};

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
  TransferLimits limits;
};

}  // namespace qos::update
