#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "shell/settings/deployment.h"
#include "shell/settings/window_settings.h"

namespace qos::shell {

// What pages of the shell's own local scheme get; the panel, served by its
// own host, is never touched by these.
struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  Json asset_headers = Json::object();
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  bool isolation_frame = false;
  std::vector<std::string> capabilities;
};

struct PackageFacts {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The compiled-in configuration: read-only once built.
struct ShellSettings {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool global_page_api = false;
  bool macos_private_api = false;
  // Keyed by service name; each service reads its own entry at setup.
  Json service_settings = Json::object();
  std::string local_asset_source;
  std::vector<std::string> bundle_icons;
  PackageFacts package;
  Deployment deployment;

  const WindowSettings* window(std::string_view label) const;
};

inline constexpr std::string_view kProductName = "Quintara OS";
inline constexpr std::string_view kIdentifier = "com.zarvelin.quintaraos";

// The settings of this build for the given deployment.
ShellSettings make_shell_settings(const Deployment& deployment);

// The panel's origin (scheme, host and port) of an absolute root address.
std::string origin_of(std::string_view root_url);

}  // namespace qos::shell
