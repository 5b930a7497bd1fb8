/*
 * Turns the deployment into the single context object, checking window addresses, version and
 * grants before anything is allocated, so a failure leaves no half-built context.
 */
#include "shell/context/compiled_context.h"

#include <algorithm>

#include "base/semver.h"
#include "base/url.h"
#include "embedded/local_assets.h"
#include "embedded/window_icon.h"

namespace qos::shell {

// 32 * 32 * 4 is 4096 bytes. The copy at the end of the build runs over the whole embedded icon,
// so a larger one would write past the array.
static_assert(icon::kWindowIcon.size() == WindowIcon::kSize * WindowIcon::kSize * 4);

Result<std::unique_ptr<CompiledContext>> build_compiled_context(const Deployment& deployment) {
  ShellSettings settings = make_shell_settings(deployment);
  for (const WindowSettings& window : settings.windows) {
    if (!parse_url(window.url).ok())
      return make_error("invalid url `" + window.url + "` of window " + window.label);
  }
  auto version = SemVer::parse(settings.version);
  if (!version.ok())
    return make_error("invalid version `" + settings.version + "`: " + version.error().message);
  // Shown and injected as the canonical semantic version text.
  settings.version = version->to_string();
  // The package holds a second copy of the version, which must follow the canonical text too.
  settings.package.version = settings.version;
  QOS_TRY_ASSIGN(GrantTables grants, GrantTables::build(origin_of(deployment.panel_url)));

  auto context = std::unique_ptr<CompiledContext>(
      new CompiledContext{std::move(settings), std::move(grants), {}, {}});
  // The map's values are views of the embedded data, not copies.
  context->local_assets = {
      {"/index.html", assets::kIndex},     {"/main.js", assets::kMain},
      {"/styles.css", assets::kStyles},    {"/assets/logo.svg", assets::kLogo},
      {"/assets/mark.svg", assets::kMark},
  };
  std::copy(icon::kWindowIcon.begin(), icon::kWindowIcon.end(), context->window_icon.rgba.begin());
  return context;
}

}  // namespace qos::shell
