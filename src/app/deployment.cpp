#include "app/deployment.h"

#include "deployment/deployment_values.h"

namespace qos::app {

shell::Deployment compiled_deployment() {
  using namespace qos::deployment;
  return shell::Deployment{std::string(kPanelUrl),     std::string(kUpdateEndpoint),
                           std::string(kUpdatePubkey), std::string(kVersion),
                           std::string(kOpenerProgram), std::string(kExtraTrustedCertPem)};
}

}  // namespace qos::app
