#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "update/rfc3339.h"
#include "update/transfer_settings.h"

namespace qos::update {

// A newer release found by a check: everything the download and the
// installation need, fixed when the check built it.
struct AvailableUpdate {
  std::string current_version;
  std::string version;  // canonical text, without a leading `v`
  std::optional<Rfc3339Timestamp> date;
  std::optional<std::string> body;
  Json raw_json;  // the whole answer as received
  std::string download_url;
  std::string signature;
  std::string target;
  std::string pubkey;
  std::filesystem::path bundle_path;
  // Copied from the checker, so the download behaves like the check.
  TransferSettings transfer;
};

}  // namespace qos::update
