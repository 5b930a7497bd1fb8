/*
 * Builds the three page scripts once for a given version and hands them, in array order, to
 * whichever evaluator the caller supplies. Startup looks up one labelled webview and checks its
 * placement first; page loads go straight to the webview that reported.
 */
#include "scripts/page_scripts.h"

#include "base/json.h"
#include "base/text.h"
#include "embedded/page_scripts.h"

namespace qos::scripts {

std::string fill_version(std::string_view ligas_template, std::string_view version_text) {
  // Invalid UTF-8 would make the writer throw; it becomes U+FFFD instead.
  const std::string literal =
      Json(std::string(version_text)).dump(-1, ' ', false, Json::error_handler_t::replace);
  // The literal brings its own quotes and the placeholder includes its quotes too, so 1.2.0 ends
  // up as "1.2.0", quoted once.
  return replace_all(ligas_template, kVersionPlaceholder, literal);
}

PageScripts make_page_scripts(std::string_view version_text) {
  return {{
      {"Fresco", "__qelFresco", std::string(js::kFresco)},
      {"Ligas", "__qelLigas", fill_version(js::kLigas, version_text)},
      {"Avisos", "__qelAvisos", std::string(js::kAvisos)},
  }};
}

void inject_page_scripts(const PageScripts& scripts, const EvaluateScript& evaluate) {
  for (const PageScript& script : scripts) evaluate(script.text);
}

bool is_webview_window(const WebviewPlacement& placement) {
  // Without this, a window with no webviews would pass the loop below and count as a match.
  if (placement.window_webview_labels.empty()) return false;
  for (const std::string& label : placement.window_webview_labels) {
    if (label != placement.window_label) return false;
  }
  return true;
}

void inject_at_startup(const PageScripts& scripts, const FindWebview& find,
                       const EvaluateInWebview& evaluate) {
  const std::optional<WebviewPlacement> placement = find(kStartupWebviewLabel);
  // A missing webview and an unsuitable window both end quietly, before any script is evaluated.
  if (!placement || !is_webview_window(*placement)) return;
  inject_page_scripts(scripts,
                      [&](const std::string& text) { evaluate(kStartupWebviewLabel, text); });
}

void inject_on_page_load(const PageScripts& scripts, const PageLoadReport& /*report*/,
                         const EvaluateScript& evaluate_in_reporting_webview) {
  inject_page_scripts(scripts, evaluate_in_reporting_webview);
}

}  // namespace qos::scripts
