#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "shell/settings/deployment.h"
#include "shell/settings/window_settings.h"

namespace qos::shell {

// What the page bridge does for every page. The shell's local pages get no
// content-security policy and no extra headers (src/shell/local_scheme), no
// local file access protocol and no isolation frame; the grants are compiled
// apart (src/shell/grants).
struct SecuritySettings {
  bool freeze_prototype = false;
};

struct PackageFacts {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The compiled-in configuration: read-only once built. Pages get no public
// API object (src/bridge/page_bridge.cpp) and windows no private interfaces
// of another system: nothing sets either. Packaging reads its own icon list.
struct ShellSettings {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  // Keyed by service name; each service reads its own entry at setup.
  Json service_settings = Json::object();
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
