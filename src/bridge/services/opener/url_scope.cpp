/*
 * Decides whether an address may be opened by matching it, together with the optional `with`,
 * against the scope's entries. Entries are parsed from JSON again on each check and tested with
 * entry_admits, which serves both lists; the lists differ in what a match or a parse failure leads
 * to. An address that matches no entry is refused, so an empty scope admits nothing.
 */
#include "bridge/services/opener/url_scope.h"

#include <type_traits>
#include <variant>

#include "bridge/services/opener/wildcard.h"

namespace qos::bridge::opener {

Result<UrlScopeEntry> read_url_scope_entry(const Json& value) {
  if (!value.is_object()) return make_error("scope entry is not an object");
  auto url = value.find("url");
  if (url == value.end() || !url->is_string()) return make_error("scope entry has no url pattern");
  UrlScopeEntry entry{url->get<std::string>(), std::monostate{}};
  auto app = value.find("app");
  // A null `app` counts as absent: the entry keeps std::monostate and so matches only calls
  // without `with`.
  if (app == value.end() || app->is_null()) return entry;
  if (app->is_boolean()) {
    entry.app = app->get<bool>();
  } else if (app->is_string()) {
    entry.app = app->get<std::string>();
  } else {
    return make_error("scope entry has an app condition that is neither boolean nor text");
  }
  return entry;
}

bool entry_admits(const UrlScopeEntry& entry, std::string_view url,
                  const std::optional<std::string>& with) {
  // For a `with` of "foo", an absent condition gives false, true gives true, false gives false,
  // "foo" gives true and "Foo" gives false.
  const bool app_admits = std::visit(
      [&](const auto& condition) {
        using T = std::decay_t<decltype(condition)>;
        if constexpr (std::is_same_v<T, std::monostate>) return !with.has_value();
        else if constexpr (std::is_same_v<T, bool>) return condition;
        else return with.has_value() && *with == condition;
      },
      entry.app);
  return app_admits && wildcard_match(entry.url, url);
}

std::string url_refusal(std::string_view url, const std::optional<std::string>& with) {
  if (with) return "Not allowed to open url " + std::string(url) + " with " + *with;
  return "Not allowed to open url " + std::string(url);
}

Result<void> check_url_scope(const ScopeEntries& scope, std::string_view url,
                             const std::optional<std::string>& with) {
  for (const Json& value : scope.denied) {
    Result<UrlScopeEntry> entry = read_url_scope_entry(value);
    // ok() is tested first because a failed result holds no entry to dereference.
    if (!entry.ok() || entry_admits(*entry, url, with)) return make_error(url_refusal(url, with));
  }
  for (const Json& value : scope.allowed) {
    Result<UrlScopeEntry> entry = read_url_scope_entry(value);
    if (entry.ok() && entry_admits(*entry, url, with)) return success();
  }
  return make_error(url_refusal(url, with));
}

}  // namespace qos::bridge::opener
