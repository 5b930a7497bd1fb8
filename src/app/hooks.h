#pragma once

#include <string_view>

#include "base/result.h"
#include "scripts/page_scripts.h"
#include "shell/page_load.h"
#include "shell/platform.h"

namespace qos::shell {
struct ShellSettings;
}  // namespace qos::shell

namespace qos::app {

// Called once when the loop is ready and the windows exist: starts the
// startup update task, then injects the page scripts. Always succeeds.
Result<void> startup_hook(shell::Platform& platform, const shell::ShellSettings& settings,
                          const scripts::PageScripts& scripts);

// Called for every page-load report of every webview.
void page_load_hook(shell::Platform& platform, const scripts::PageScripts& scripts,
                    std::string_view webview_label, const shell::PageLoad& load);

}  // namespace qos::app
