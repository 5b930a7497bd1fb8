// The probe `local-page`: a test-only page script. In a document of the
// shell's own local page it calls the bridge, fetches the local assets and a
// few missing addresses, and posts what it saw to the `/__report` of the
// address given in the page's fragment (`#report=https://127.0.0.1:PORT/`).
// Its one command, `plugin:localprobe|page_address` (admitted where
// `plugin:app|version` is), answers the page address the grant check was
// given for that call. The shipped shell has neither; the local page itself
// is the shipped one.

#include <memory>
#include <mutex>
#include <string>

#include "probes.h"

using namespace qos;
using namespace qos::bridge;

namespace {

// The address the grant check saw for the last `page_address` call.
struct SeenAddress {
  std::mutex mutex;
  std::string url;
};

constexpr const char* kLocalPageProbe = R"js(
(function () {
  if (location.protocol !== 'quintara:') return
  const target = new URLSearchParams(location.hash.slice(1)).get('report')
  if (!target) return
  async function outcome (p) {
    try { return { ok: await p } } catch (e) { return { err: String(e) } }
  }
  addEventListener('load', async function () {
    const bridge = window.__QUINTARA_BRIDGE__
    const r = { href: location.href }
    r.status = document.getElementById('status').textContent
    r.version = await outcome(bridge.invoke('plugin:app|version'))
    r.openUrl = await outcome(bridge.invoke('plugin:opener|open_url', { url: 'https://example.org/local' }))
    r.openPath = await outcome(bridge.invoke('plugin:opener|open_path', { path: '/' }))
    r.pageAddress = await outcome(bridge.invoke('plugin:localprobe|page_address'))
    r.assets = {}
    for (const path of ['/index.html', '/main.js', '/styles.css', '/assets/logo.svg',
      '/assets/mark.svg', '/', '/missing.html', '/assets/', '/index.html/']) {
      r.assets[path] = await outcome(fetch(path).then(async function (res) {
        return {
          status: res.status,
          type: res.headers.get('Content-Type'),
          csp: res.headers.get('Content-Security-Policy'),
          length: (await res.arrayBuffer()).byteLength
        }
      }))
    }
    await fetch(target + '__report?pagina=local', { method: 'POST', body: JSON.stringify(r) })
  })
})()
)js";

}  // namespace

namespace qos::test_shell {

app::ShellAdditions local_page_probe() {
  auto seen = std::make_shared<SeenAddress>();
  return {
      .services = {Service{.name = "localprobe",
                           .page_script = kLocalPageProbe,
                           .commands = {{"page_address", RunOn::kMainThread,
                                         [seen](const CommandCall&) -> CommandResult {
                                           std::lock_guard lock(seen->mutex);
                                           return seen->url;
                                         }}},
                           .setup = {}}},
      .wrap_grants = [seen](GrantCheck compiled) -> GrantCheck {
        return [compiled, seen](std::string_view command, std::string_view service,
                                std::string_view window, std::string_view webview,
                                const PageOrigin& origin) {
          if (command == "plugin:localprobe|page_address") {
            std::lock_guard lock(seen->mutex);
            seen->url = origin.url;
            return compiled("plugin:app|version", "app", window, webview, origin);
          }
          return compiled(command, service, window, webview, origin);
        };
      },
      .keyless_endpoints = {},
      .retry_schedule = {},
  };
}

}  // namespace qos::test_shell
