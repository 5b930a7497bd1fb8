#include "platform/gtk/desktop_proxy.h"

#include <gio/gio.h>

namespace qos::platform::gtk {

std::string proxy_for_curl(const std::string& gio_proxy) {
  if (gio_proxy.starts_with("direct://")) return {};
  if (gio_proxy.starts_with("socks://")) return "socks5h://" + gio_proxy.substr(8);
  return gio_proxy;
}

std::string desktop_proxy_for(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (resolver == nullptr) return {};
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  if (proxies == nullptr) {
    g_clear_error(&error);
    return {};
  }
  // The first is the one to use; the rest are fallbacks the updater does
  // not try.
  std::string chosen = proxies[0] != nullptr ? proxy_for_curl(proxies[0]) : std::string();
  g_strfreev(proxies);
  return chosen;
}

}  // namespace qos::platform::gtk
