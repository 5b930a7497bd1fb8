#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "base/result.h"
#include "bridge/service.h"

namespace qos::bridge::opener {

// Which `with` values an entry admits: none given admits only calls without
// `with`; true admits any, false none; a name admits exactly that name.
using AppCondition = std::variant<std::monostate, bool, std::string>;

// One entry of the opener's scope, as the grants carry it:
// { "url": "<wildcard pattern>", "app": true | false | "<application>" },
// `app` optional.
struct UrlScopeEntry {
  std::string url;
  AppCondition app;
};

Result<UrlScopeEntry> read_url_scope_entry(const Json& value);

bool entry_admits(const UrlScopeEntry& entry, std::string_view url,
                  const std::optional<std::string>& with);

// "Not allowed to open url <url>[ with <with>]".
std::string url_refusal(std::string_view url, const std::optional<std::string>& with);

// Deny entries first, then allow entries, matched against the address exactly
// as the page sent it. An unreadable deny entry refuses everything and an
// unreadable allow entry admits nothing, so a broken scope never opens more.
Result<void> check_url_scope(const ScopeEntries& scope, std::string_view url,
                             const std::optional<std::string>& with);

}  // namespace qos::bridge::opener
