/*
 * Builds the compiled-in configuration from a Deployment, and offers lookup of a window by label
 * and of the origin in a root address. make_shell_settings keeps a copy of the whole deployment
 * and also spreads its values over the main window, the updater's entry and the package facts.
 */
#include "shell/settings/shell_settings.h"

namespace qos::shell {

// The pointer leads into `windows`, so it is good only while this object lives and that vector is
// unchanged. The first match wins; no match gives null.
const WindowSettings* ShellSettings::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::string origin_of(std::string_view root_url) {
  auto scheme_end = root_url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(root_url);
  auto path_start = root_url.find('/', scheme_end + 3);
  return std::string(root_url.substr(0, path_start));
}

ShellSettings make_shell_settings(const Deployment& deployment) {
  ShellSettings s;
  s.product_name = std::string(kProductName);
  s.version = deployment.version;
  s.identifier = std::string(kIdentifier);
  s.deployment = deployment;

  WindowSettings main;
  main.label = "main";
  main.url = deployment.panel_url;
  main.title = s.product_name;
  main.width = 1280;
  main.height = 832;
  main.min_width = 960;
  main.min_height = 640;
  main.center = true;
  main.devtools = false;
  s.windows.push_back(std::move(main));

  s.service_settings = Json{{"updater",
                             {{"endpoints", Json::array({deployment.update_endpoint})},
                              {"pubkey", deployment.update_pubkey},
                              {"windows", {{"installMode", "passive"}}}}}};
  // The key is left out, not set to false, when the deployment does not ask for it.
  if (deployment.update_insecure_transport)
    s.service_settings["updater"]["dangerousInsecureTransportProtocol"] = true;
  s.package = PackageFacts{s.product_name, s.version, "Zrv", "The Quintara panel on the desktop",
                           "quintara-desktop"};
  return s;
}

}  // namespace qos::shell
