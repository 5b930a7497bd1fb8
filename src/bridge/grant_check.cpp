/*
 * Decides whether a command may run for a given page and with which scope entries.
 * grant_check_from wraps one cache in a callable; each call joins its inputs into a key and goes
 * to the grant tables only when that key has no remembered answer. Refusals are remembered just
 * like admissions.
 */
#include "bridge/grant_check.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qos::bridge {

namespace {

std::optional<ScopeEntries> resolve(const shell::GrantTables& tables, std::string_view command,
                                    std::string_view service, std::string_view window,
                                    std::string_view webview, const PageOrigin& origin) {
  // For a local page the address is left out, so the tables see the same origin whichever local
  // page calls.
  shell::CallOrigin call_origin{origin.local, origin.local ? std::string() : origin.url};
  std::vector<const shell::PermissionGrant*> grants =
      tables.resolve_access(command, window, webview, call_origin);
  // nullopt means refused. An admitted command whose service has no scope gets empty lists
  // instead, and callers must keep the two apart.
  if (grants.empty()) return std::nullopt;
  ScopeEntries scope;
  if (const shell::ServiceScope* service_scope = tables.service_scope(service)) {
    scope.allowed.insert(scope.allowed.end(), service_scope->allowed.begin(),
                         service_scope->allowed.end());
    scope.denied.insert(scope.denied.end(), service_scope->denied.begin(),
                        service_scope->denied.end());
  }
  return scope;
}

// The tables never change after start, so an answer, once worked out, holds
// for the rest of the run. A page makes its calls from one address, so a few
// remembered answers spare almost every call the URL parsing and pattern
// matching of the tables.
class RememberedAnswers {
 public:
  static constexpr std::size_t kMaxEntries = 256;

  std::optional<ScopeEntries> answer(const shell::GrantTables& tables, std::string_view command,
                                     std::string_view service, std::string_view window,
                                     std::string_view webview, const PageOrigin& origin) {
    std::string key;
    key.reserve(command.size() + window.size() + webview.size() + origin.url.size() + 5);
    // The zero bytes keep neighbouring fields apart: window `ab` with webview `c` and window `a`
    // with webview `bc` would otherwise share a key, and one would get the other's answer.
    key.append(command).push_back('\0');
    key.append(service).push_back('\0');
    key.append(window).push_back('\0');
    key.append(webview).push_back('\0');
    key.push_back(origin.local ? 'L' : 'R');
    key.append(origin.url);
    // Held while the tables are resolved as well, so threads asking the same question at once have
    // it worked out a single time.
    std::lock_guard lock(mutex_);
    if (auto found = answers_.find(key); found != answers_.end()) return found->second;
    std::optional<ScopeEntries> fresh = resolve(tables, command, service, window, webview, origin);
    // Page addresses are part of the key and can vary without end, so the map needs a bound. The
    // 257th distinct key empties it and starts anew; what was dropped is worked out again when
    // next asked.
    if (answers_.size() >= kMaxEntries) answers_.clear();
    answers_.emplace(std::move(key), fresh);
    return fresh;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::optional<ScopeEntries>> answers_;
};

}  // namespace

GrantCheck grant_check_from(const shell::GrantTables& tables) {
  // Copies of the returned check share this one cache; the class holds a mutex and could not be
  // copied itself.
  auto remembered = std::make_shared<RememberedAnswers>();
  return [&tables, remembered](std::string_view command, std::string_view service,
                               std::string_view window, std::string_view webview,
                               const PageOrigin& origin) -> std::optional<ScopeEntries> {
    return remembered->answer(tables, command, service, window, webview, origin);
  };
}

}  // namespace qos::bridge
