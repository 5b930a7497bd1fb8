#pragma once

#include <webkit2/webkit2.h>

#include "base/result.h"
namespace qos::shell {
struct ShellSettings;
}  // namespace qos::shell

namespace qos::platform::gtk {

// The web context of the shell's webviews: website data (cookies, local
// storage, caches) kept under the per-user directories named by the
// identifier, downloads cancelled, and the deployment's extra trusted
// certificate (test and demo builds only) allowed for the panel's host.
// With `sandboxed`, every page process runs in the engine's sandbox.
Result<WebKitWebContext*> create_web_context(const shell::ShellSettings& settings, bool sandboxed);

}  // namespace qos::platform::gtk
