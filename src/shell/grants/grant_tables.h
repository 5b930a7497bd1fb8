#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/grants/permission_grant.h"

namespace qos::shell {

// Who is calling: a page of the shell's own local scheme, or a remote page
// with the address the bridge determined for it.
struct CallOrigin {
  bool local;
  std::string page_url;  // set for remote calls
};

// Values a service checks a call's arguments against, each a JSON object.
struct ServiceScope {
  std::vector<Json> allowed;
  std::vector<Json> denied;
};

// Which page may call which native command. Fixed when the shell starts and
// only read afterwards, from any thread.
class GrantTables {
 public:
  // `panel_origin` is the panel's origin, such as "https://panel.example.com"
  // (a trailing "/" is accepted); remote grants admit exactly that origin.
  static Result<GrantTables> build(std::string_view panel_origin);

  // The grants that admit the call, or an empty vector when refused.
  std::vector<const PermissionGrant*> resolve_access(std::string_view command,
                                                     std::string_view window_label,
                                                     std::string_view webview_label,
                                                     const CallOrigin& origin) const;

  const ServiceScope* service_scope(std::string_view service) const;

  std::size_t command_count() const { return allow_.size(); }

 private:
  using GrantTable = std::map<std::string, std::vector<PermissionGrant>, std::less<>>;

  GrantTables() : lock_(std::make_unique<std::mutex>()) {}

  // No deny table and no command scopes: nothing in this build grants them.
  GrantTable allow_;
  std::map<std::string, ServiceScope, std::less<>> service_scopes_;
  // One resolution at a time; held behind a pointer so the tables can move.
  std::unique_ptr<std::mutex> lock_;
};

}  // namespace qos::shell
