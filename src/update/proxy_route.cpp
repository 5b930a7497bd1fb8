/*
 * Settles whether a request goes direct, through a fixed proxy or the desktop's way. choose_proxy
 * walks its sources in a fixed order and stops at the first one that is set, so a set but unusable
 * proxy gives an empty result instead of falling through. The installed desktop lookup differs:
 * its unusable answer means a direct connection. Each fixed address passes usable_proxy first. The
 * lookup is process-wide state behind one mutex.
 */
#include "update/proxy_route.h"

#include <mutex>

#include "base/url.h"
#include "update/http_client.h"

namespace qos::update {
namespace {

std::mutex& lookup_mutex() {
  static std::mutex mutex;
  return mutex;
}

DesktopProxyLookup& desktop_proxy_lookup() {
  static DesktopProxyLookup lookup;
  return lookup;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A variable that is set but empty counts as unset, so the next name gets its turn.
std::string first_set(const EnvironmentLookup& environment,
                      std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = environment(name);
    if (!value.empty()) return value;
  }
  return {};
}

}  // namespace

void set_desktop_proxy_lookup(DesktopProxyLookup lookup) {
  std::lock_guard lock(lookup_mutex());
  desktop_proxy_lookup() = std::move(lookup);
}

// An address without a host is refused like one that does not parse. For socks5h only the scheme
// is replaced; the text from the colon on is kept.
std::string usable_proxy(std::string_view proxy) {
  auto parsed = parse_url(proxy);
  if (!parsed || !parsed->host || parsed->host->empty()) return {};
  const std::string& scheme = parsed->scheme;
  // GIO's SOCKS 5 always lets the proxy resolve the name.
  if (scheme == "socks5h") return "socks5" + parsed->href().substr(scheme.size());
  if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
      scheme == "socks5") {
    return parsed->href();
  }
  return {};
}

bool exempted_by_no_proxy(std::string_view host, std::string_view no_proxy) {
  size_t at = 0;
  while (at < no_proxy.size()) {
    size_t end = no_proxy.find_first_of(", ", at);
    if (end == std::string_view::npos) end = no_proxy.size();
    std::string entry = lower(no_proxy.substr(at, end - at));
    // Steps over one separator only; in "a, b" the space after the comma then yields an empty
    // entry, which is skipped.
    at = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // "[::1]:8080" and "host:8080": the port is not compared. An IPv6
    // address, bracketed or bare ("::1"), is compared as the URL parser
    // writes it, so any spelling of it matches the bracketed host.
    if (entry.front() == '[') {
      const size_t close = entry.find(']');
      if (close != std::string::npos) entry.resize(close + 1);
    } else if (entry.find(':') != entry.rfind(':')) {
      // Differing first and last colons mean a bare IPv6 address; in host:8080 both searches find
      // the same colon and the text is cut there.
      entry = "[" + entry + "]";
    } else if (entry.find(':') != std::string::npos) {
      entry.resize(entry.find(':'));
    }
    if (entry.front() == '[') {
      auto address = parse_host(entry, false);
      if (address && host == *address) return true;
      continue;
    }
    if (entry.starts_with("*.")) entry.erase(0, 1);
    if (entry.starts_with('.')) entry.erase(0, 1);
    // "." and "*." are empty by now and must stop here, because ends_with accepts an empty text
    // for every host.
    if (entry.empty()) continue;
    if (host == entry) return true;
    // With the entry example.com, api.example.com matches because the character at 15 - 11 - 1 = 3
    // is a dot; badexample.com has a 'd' before the suffix and does not.
    if (host.size() > entry.size() && host.ends_with(entry) &&
        host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::optional<ProxyRoute> choose_proxy(const TransferSettings& settings, const std::string& url,
                                       const EnvironmentLookup& environment) {
  if (settings.no_proxy) return ProxyRoute{};
  if (settings.proxy) {
    std::string proxy = usable_proxy(*settings.proxy);
    if (proxy.empty()) return std::nullopt;
    return ProxyRoute{ProxyRouteKind::kFixed, std::move(proxy)};
  }
  auto target = parse_url(url);
  if (!target) return std::nullopt;
  std::string from_environment = target->scheme == "https"
                                     ? first_set(environment, {"https_proxy", "HTTPS_PROXY"})
                                     : first_set(environment, {"http_proxy", "HTTP_PROXY"});
  if (from_environment.empty())
    from_environment = first_set(environment, {"all_proxy", "ALL_PROXY"});
  if (!from_environment.empty()) {
    // Tested before the proxy is validated, so an exempted host goes direct even when the variable
    // holds an unusable address.
    if (exempted_by_no_proxy(target->host.value_or(""),
                             first_set(environment, {"no_proxy", "NO_PROXY"}))) {
      return ProxyRoute{};
    }
    // The variables conventionally name a bare host and port.
    if (from_environment.find("://") == std::string::npos)
      from_environment = "http://" + from_environment;
    std::string proxy = usable_proxy(from_environment);
    if (proxy.empty()) return std::nullopt;
    return ProxyRoute{ProxyRouteKind::kFixed, std::move(proxy)};
  }
  DesktopProxyLookup lookup;
  {
    // The lookup is copied under the lock and called after its release, so a slow lookup does not
    // block set_desktop_proxy_lookup.
    std::lock_guard lock(lookup_mutex());
    lookup = desktop_proxy_lookup();
  }
  if (!lookup) return ProxyRoute{ProxyRouteKind::kSystem, {}};
  // A stand-in for the desktop (tests): its answer is taken as the
  // desktop's, an unusable one as a direct connection.
  std::string proxy = usable_proxy(lookup(url));
  if (proxy.empty()) return ProxyRoute{};
  return ProxyRoute{ProxyRouteKind::kFixed, std::move(proxy)};
}

}  // namespace qos::update
