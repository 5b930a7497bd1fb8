/*
 * Builds the table of command grants from the panel's origin and answers which grants admit a
 * call. The origin is checked and turned into pattern text, from which two remote rules are
 * compiled once and copied into the grants of each command; a failure in one of these steps fails
 * the whole build. Lookup goes by command name, then by the caller's origin, then by webview or
 * window label. Service scopes are only handed out here, not applied.
 */
#include "shell/grants/grant_tables.h"

#include "base/url.h"
#include "shell/grants/constructor_string.h"
#include "shell/grants/granted_commands.h"
#include "shell/grants/pattern_parser.h"

namespace qos::shell {
namespace {

constexpr std::string_view kMainWindow = "main";

// The panel's origin as pattern text: scheme, host and port only.
Result<std::string> origin_pattern_text(std::string_view panel_origin) {
  auto url = parse_url(panel_origin);
  const std::string quoted = "\"" + std::string(panel_origin) + "\"";
  if (!url || !url->host) return make_error("panel origin " + quoted + " is not a web address");
  if (url->scheme != "https" && url->scheme != "http")
    return make_error("panel origin " + quoted + " is not an http or https address");
  if (url->includes_credentials() || url->query || url->fragment || url->path_string() != "/")
    return make_error("panel origin " + quoted + " has more than scheme, host and port");
  // Escaping keeps pattern characters in the host literal: a host written [::1] becomes [\:\:1],
  // and its colons, being inside brackets, do not start a port.
  std::string text = url->scheme + "://" + pattern::escape_pattern_string(*url->host);
  if (url->port) text += ":" + url->port_string();
  return text;
}

// Grant patterns admit any path, query and fragment unless they name one:
// an unspecified or empty search or hash, and a path that is empty or just
// "/", become wildcards before compiling.
Result<RemoteOriginRule> remote_rule(std::string text, const NameCodePoints& names) {
  QOS_TRY_ASSIGN(UrlPatternInit init, parse_constructor_string(text, names));
  for (UrlComponent c : {UrlComponent::kSearch, UrlComponent::kHash})
    if (!init[c] || init[c]->empty()) init[c] = "*";
  auto& path = init[UrlComponent::kPathname];
  if (!path || path->empty() || *path == "/") path = "*";
  auto pattern = UrlPattern::create(init);
  if (!pattern)
    return make_error("URL pattern \"" + text + "\" does not compile: " + pattern.error().message);
  return RemoteOriginRule{std::move(text), std::move(pattern.value())};
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  for (const LabelPattern& pattern : patterns)
    if (pattern.matches(label)) return true;
  return false;
}

bool origin_matches(const PermissionGrant& grant, const CallOrigin& origin) {
  // A remote grant does not admit a local call, nor a local grant a remote one. This relies on
  // is_local() being false only when remote holds a rule.
  if (grant.is_local()) return origin.local;
  return !origin.local && grant.remote->pattern.test(origin.page_url);
}

}  // namespace

Result<GrantTables> GrantTables::build(std::string_view panel_origin) {
  QOS_TRY_ASSIGN(NameCodePoints names, NameCodePoints::create());
  QOS_TRY_ASSIGN(std::string origin, origin_pattern_text(panel_origin));
  QOS_TRY_ASSIGN(LabelPattern main_window, LabelPattern::compile(kMainWindow));
  QOS_TRY_ASSIGN(RemoteOriginRule panel_root, remote_rule(origin, names));
  QOS_TRY_ASSIGN(RemoteOriginRule panel_pages, remote_rule(origin + "/*", names));

  GrantTables tables;
  for (std::string_view command : granted_commands()) {
    // Every command gets the same three grants, in this order.
    std::vector<PermissionGrant> grants;
    grants.push_back(PermissionGrant{std::string(command), std::nullopt, {main_window}, {}});
    grants.push_back(PermissionGrant{std::string(command), panel_root, {main_window}, {}});
    grants.push_back(PermissionGrant{std::string(command), panel_pages, {main_window}, {}});
    // A command listed twice keeps its first entry, which holds the same grants.
    tables.allow_.emplace(std::string(command), std::move(grants));
  }

  ServiceScope opener;
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"})
    opener.allowed.push_back(Json{{"url", url}});
  tables.service_scopes_.emplace("opener", std::move(opener));
  return tables;
}

// The pointers lead into allow_ and last no longer than the tables. Several grants can admit one
// call, and an unknown command gives an empty vector.
std::vector<const PermissionGrant*> GrantTables::resolve_access(std::string_view command,
                                                                std::string_view window_label,
                                                                std::string_view webview_label,
                                                                const CallOrigin& origin) const {
  // lock_ is null once the tables have been moved from, so only the object moved into may be
  // asked.
  std::lock_guard<std::mutex> hold(*lock_);
  auto allowed = allow_.find(command);
  if (allowed == allow_.end()) return {};
  std::vector<const PermissionGrant*> admitting;
  for (const PermissionGrant& grant : allowed->second) {
    if (!origin_matches(grant, origin)) continue;
    // One matching label of either kind is enough; an empty list matches nothing.
    if (any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label))
      admitting.push_back(&grant);
  }
  return admitting;
}

// Null means that no scope is recorded for the service.
const ServiceScope* GrantTables::service_scope(std::string_view service) const {
  auto found = service_scopes_.find(service);
  return found == service_scopes_.end() ? nullptr : &found->second;
}

}  // namespace qos::shell
