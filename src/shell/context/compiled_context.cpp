#include "shell/context/compiled_context.h"

#include <algorithm>

#include "embedded/local_assets.h"
#include "embedded/window_icon.h"

namespace qos::shell {

static_assert(icon::kWindowIcon.size() == WindowIcon::kSize * WindowIcon::kSize * 4);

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
  std::copy(icon::kWindowIcon.begin(), icon::kWindowIcon.end(), context->window_icon.rgba.begin());
  return context;
}

}  // namespace qos::shell
