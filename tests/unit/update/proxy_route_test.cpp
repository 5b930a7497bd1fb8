/*
 * Checks how the updater picks a proxy for a request, as three tables that work on strings and a
 * made-up environment, with no network. The lowest layer matches a host against a no-proxy list,
 * the next cleans up a proxy address or refuses it, and the top one combines both into a route:
 * direct, the desktop's, or a fixed address. An expected value in the top table therefore relies
 * on the rules in the other two.
 */
#include "update/proxy_route.h"

#include <gtest/gtest.h>

#include <map>

#include "update/http_client.h"

namespace qos::update {
namespace {

TEST(NoProxy, Table) {
  struct Case {
    const char* host;
    const char* list;
    bool exempted;
  };
  // Entries match on whole labels, so example.com covers updates.example.com but not
  // notexample.com. IPv6 addresses compare by value, with or without brackets; "::1:8080" is
  // itself a complete address rather than ::1 with a port, so it does not match. Entries left
  // empty between separators match nothing.
  const Case cases[] = {
      {"updates.example.com", "example.com", true},
      {"example.com", "example.com", true},
      {"updates.example.com", ".example.com", true},
      {"updates.example.com", "*.example.com", true},
      {"notexample.com", "example.com", false},
      {"example.com.evil", "example.com", false},
      {"example.com", "other.org, example.com", true},
      {"example.com", "other.org example.com", true},
      {"example.com", "EXAMPLE.COM", true},
      {"example.com", "example.com:8443", true},
      {"[::1]", "[::1]:8080", true},
      {"[::1]", "::1", true},
      {"[::1]", "[::1]", true},
      {"[::1]", "0:0:0:0:0:0:0:1", true},
      {"[2001:db8::1]", "2001:DB8::1", true},
      {"[2001:db8::1]", "other.org,[2001:db8:0::1]:443", true},
      {"[::1]", "::2", false},
      {"[::1]", "::1:8080", false},
      {"[::1]", "[::1", false},
      {"[::1]", "1]", false},
      {"127.0.0.1", "::1", false},
      {"anything", "*", true},
      {"anything", "", false},
      {"anything", " , ,", false},
      {"example.com", ".", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(exempted_by_no_proxy(c.host, c.list), c.exempted) << c.host << " / " << c.list;
}

TEST(ChooseProxy, PrecedenceTable) {
  const ProxyRoute direct{};
  const ProxyRoute system{ProxyRouteKind::kSystem, {}};
  auto fixed = [](std::string url) { return ProxyRoute{ProxyRouteKind::kFixed, std::move(url)}; };
  struct Case {
    const char* what;
    bool no_proxy;
    std::optional<std::string> proxy;
    std::map<std::string, std::string> environment;
    const char* url;
    // nullopt means that a proxy was named but cannot be used; it differs from a direct route, so
    // a bad proxy setting is not silently bypassed.
    std::optional<ProxyRoute> expected;
  };
  const Case cases[] = {
      {"nothing names one: the desktop", false, {}, {}, "https://u.example/", system},
      {"no-proxy beats everything",
       true,
       "http://p:1",
       {{"https_proxy", "http://e:1"}},
       "https://u.example/",
       direct},
      {"the call's proxy beats the environment",
       false,
       "http://p:1",
       {{"https_proxy", "http://e:1"}},
       "https://u.example/",
       fixed("http://p:1/")},
      {"the call's proxy ignores NO_PROXY",
       false,
       "http://p:1",
       {{"NO_PROXY", "*"}},
       "https://u.example/",
       fixed("http://p:1/")},
      {"https_proxy for https",
       false,
       {},
       {{"https_proxy", "http://e:1"}, {"http_proxy", "http://h:1"}},
       "https://u.example/",
       fixed("http://e:1/")},
      {"HTTPS_PROXY too",
       false,
       {},
       {{"HTTPS_PROXY", "http://E:1"}},
       "https://u.example/",
       fixed("http://e:1/")},
      {"all_proxy after the scheme's",
       false,
       {},
       {{"ALL_PROXY", "socks5h://s:1080"}},
       "https://u.example/",
       fixed("socks5://s:1080")},
      {"NO_PROXY falls back to direct, not to the desktop",
       false,
       {},
       {{"https_proxy", "http://e:1"}, {"no_proxy", "example"}},
       "https://u.example/",
       direct},
      {"an unusable call proxy", false, "ftp://p:21", {}, "https://u.example/", std::nullopt},
      {"an unusable environment proxy",
       false,
       {},
       {{"https_proxy", "ftp://e:21"}},
       "https://u.example/",
       std::nullopt},
  };
  // The desktop lookup is set outside the settings and the environment, so it is put in a known
  // state before the first case.
  set_desktop_proxy_lookup(nullptr);
  for (const Case& c : cases) {
    TransferSettings settings;
    settings.no_proxy = c.no_proxy;
    settings.proxy = c.proxy;
    // An absent name reads as an empty string, and the machine's own proxy variables stay out of
    // the result.
    const auto environment = [&](const char* name) {
      auto it = c.environment.find(name);
      return it == c.environment.end() ? std::string() : it->second;
    };
    EXPECT_EQ(choose_proxy(settings, c.url, environment), c.expected) << c.what;
  }
}

TEST(UsableProxy, Table) {
  // An empty second column means refused. Scheme and host come back in lower case, http and https
  // gain a final slash, and socks5h is written as socks5.
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128/"},
      {"HTTPS://Proxy.Example", "https://proxy.example/"},
      {"socks4a://p:1080", "socks4a://p:1080"},
      {"socks5h://p:1080", "socks5://p:1080"},
      {"ftp://p:21", ""},
      {"http://", ""},
      {"no scheme", ""},
      {"file:///tmp/x", ""},
  };
  for (const auto& [proxy, expected] : cases) EXPECT_EQ(usable_proxy(proxy), expected) << proxy;
}

}  // namespace
}  // namespace qos::update
