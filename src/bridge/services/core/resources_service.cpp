/*
 * Builds the `resources` service, whose one command releases a numbered resource, and a bare
 * service that carries nothing but a name. The resource table is chosen by the calling webview's
 * label, so the id is looked up among that webview's resources.
 */
#include <cstdint>
#include <string>

#include "bridge/services/core/core_services.h"

namespace qos::bridge {

Service make_resources_service() {
  Service service;
  service.name = "resources";
  service.commands = {
      {"close",
       RunOn::kWorker,
       {.args = {args::required<std::uint32_t>("rid", "a resource id: an update or a package")},
        .answer = "`null`",
        .failures = {"The resource id {rid} is invalid."}},
       [](const CommandCall& call) -> CommandResult {
         QOS_TRY_ASSIGN(std::uint32_t rid, call.arg<std::uint32_t>("rid"));
         // A refused close becomes an error that names the id, not a silent `null`.
         if (!call.host().resources(call.webview_label()).close(rid))
           return make_error("The resource id " + std::to_string(rid) + " is invalid.");
         return nullptr;
       }},
  };
  return service;
}

Service make_commandless_service(std::string name) {
  return Service{.name = std::move(name), .page_script = {}, .commands = {}, .setup = {}};
}

}  // namespace qos::bridge
