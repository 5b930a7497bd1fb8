#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bridge/page_bridge.h"

namespace qos::platform::gtk {

// The engine's side of the page bridge: the `qbridge` scheme (first
// transport), the `quintaraBridge` message handler (second transport) and the
// bootstrap scripts of every top-frame document. It only moves bytes: what
// the page sent goes to the bridge's call reader as it came. Main thread
// only; lives as long as the web context.
class BridgeTransport {
 public:
  // Registers the scheme on `context`; call before any page loads.
  BridgeTransport(WebKitWebContext* context, bridge::PageBridge& bridge);
  ~BridgeTransport();
  BridgeTransport(const BridgeTransport&) = delete;
  BridgeTransport& operator=(const BridgeTransport&) = delete;

  // Gives the webview the bootstrap scripts and the message handler, and
  // follows its documents.
  void attach(WebKitWebView* webview, const std::string& window_label,
              const std::string& webview_label);

  // Test and benchmark builds only: a path of the scheme answered by
  // `answer(body)` without any key or command. The shipped shell has none.
  using KeylessEndpoint = std::function<std::string(std::string_view body)>;
  void add_keyless_endpoint(std::string path, KeylessEndpoint answer);

  // What one attached webview is: its labels and its committed document.
  struct Webview;

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                                gpointer self);
  void handle_request(WebKitURISchemeRequest* request);
  void handle_message(WebKitUserContentManager* manager, JSCValue* value);

  bridge::PageBridge& bridge_;
  std::map<std::string, KeylessEndpoint, std::less<>> keyless_;
};

}  // namespace qos::platform::gtk
