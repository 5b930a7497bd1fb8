#pragma once

#include <memory>

#include "shell/settings/deployment.h"

namespace qos::shell {
struct CompiledContext;
}  // namespace qos::shell

namespace qos::app {

// Builds the compiled-in context on a thread of its own with an 8 MiB stack
// and waits for it. Every failure is fatal (status 101).
std::unique_ptr<shell::CompiledContext> build_context_on_thread(
    const shell::Deployment& deployment);

}  // namespace qos::app
