#pragma once

#include <string>

namespace qos::platform::gtk {

// The proxy the desktop's settings give for `url` (GIO's proxy resolver, the
// one the webview uses too), as a URL libcurl understands; empty for a direct
// connection or when the settings cannot be read. Any thread.
std::string desktop_proxy_for(const std::string& url);

// GIO's name for a proxy in libcurl's terms: "direct://" becomes empty and
// "socks://" (any SOCKS version) SOCKS 5 with the host name resolved by the
// proxy; other URLs pass unchanged.
std::string proxy_for_curl(const std::string& gio_proxy);

}  // namespace qos::platform::gtk
