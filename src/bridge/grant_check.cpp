#include "bridge/grant_check.h"

namespace qos::bridge {

GrantCheck grant_check_from(const shell::GrantTables& tables) {
  return [&tables](std::string_view command, std::string_view service, std::string_view window,
                   std::string_view webview,
                   const PageOrigin& origin) -> std::optional<ScopeEntries> {
    shell::CallOrigin call_origin{origin.local, origin.local ? std::string() : origin.url};
    std::vector<const shell::PermissionGrant*> grants =
        tables.resolve_access(command, window, webview, call_origin);
    if (grants.empty()) return std::nullopt;
    ScopeEntries scope;
    for (const Json* command_scope : tables.command_scopes(grants)) {
      if (command_scope == nullptr || !command_scope->is_object()) continue;
      for (const char* kind : {"allow", "deny"}) {
        auto entries = command_scope->find(kind);
        if (entries == command_scope->end() || !entries->is_array()) continue;
        auto& into = std::string_view(kind) == "allow" ? scope.allowed : scope.denied;
        into.insert(into.end(), entries->begin(), entries->end());
      }
    }
    if (const shell::ServiceScope* service_scope = tables.service_scope(service)) {
      scope.allowed.insert(scope.allowed.end(), service_scope->allowed.begin(),
                           service_scope->allowed.end());
      scope.denied.insert(scope.denied.end(), service_scope->denied.begin(),
                          service_scope->denied.end());
    }
    return scope;
  };
}

}  // namespace qos::bridge
