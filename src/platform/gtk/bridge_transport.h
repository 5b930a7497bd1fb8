#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "bridge/page_bridge.h"

namespace qos::platform::gtk {

// The engine's side of the page bridge: the `qbridge` scheme (first
// transport), the `quintaraBridge` message handler (second transport) and the
// bootstrap scripts of every top-frame document. Main thread only; lives as
// long as the web context.
class BridgeTransport {
 public:
  // Registers the scheme on `context`; call before any page loads.
  BridgeTransport(WebKitWebContext* context, bridge::PageBridge& bridge);
  ~BridgeTransport();
  BridgeTransport(const BridgeTransport&) = delete;
  BridgeTransport& operator=(const BridgeTransport&) = delete;

  // Gives the webview the bootstrap scripts and the message handler.
  void attach(WebKitWebView* webview, const std::string& window_label,
              const std::string& webview_label);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                                gpointer self);
  void handle_request(WebKitURISchemeRequest* request);
  void handle_message(WebKitUserContentManager* manager, JSCValue* value);

  // A request until its answer; one that never gets one is parked.
  struct PendingRequest {
    PendingRequest(BridgeTransport* owner, WebKitURISchemeRequest* request);
    ~PendingRequest();
    BridgeTransport* owner;
    WebKitURISchemeRequest* request;
    bool answered = false;
  };

  bridge::PageBridge& bridge_;
  // Calls with a wrong key are never answered: their requests stay here,
  // unfinished, so the page's promise never settles.
  std::vector<WebKitURISchemeRequest*> unanswered_;
};

// Convenience for the window setup: one transport per context.
void attach_bridge(BridgeTransport& transport, WebKitWebView* webview,
                   const std::string& window_label, const std::string& webview_label);

}  // namespace qos::platform::gtk
