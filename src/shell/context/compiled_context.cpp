#include "shell/context/compiled_context.h"

#include "embedded/local_assets.h"

namespace qos::shell {

WindowIcon make_window_icon();

Result<std::unique_ptr<CompiledContext>> build_compiled_context(const Deployment& deployment) {
  auto context = std::make_unique<CompiledContext>();
  context->settings = make_shell_settings(deployment);
  context->local_assets = {
      {"/index.html", assets::kIndex},
      {"/main.js", assets::kMain},
      {"/styles.css", assets::kStyles},
      {"/assets/logo.svg", assets::kLogo},
      {"/assets/mark.svg", assets::kMark},
  };
  context->window_icon = make_window_icon();
  return context;
}

}  // namespace qos::shell
