#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qos::scripts {

// One of the shell's own scripts evaluated into every document of the main
// webview. Each text is a self-invoking function that returns at once when
// its guard flag is set on `window`, so repeated evaluation is harmless.
struct PageScript {
  std::string_view name;
  std::string_view guard_flag;
  std::string text;
};

// Fresco, Ligas, Avisos: the order in which they reach every document.
using PageScripts = std::array<PageScript, 3>;

// The placeholder the Ligas template holds, quotes included: it stands where
// the version goes as a JavaScript string literal.
inline constexpr std::string_view kVersionPlaceholder = "\"__VERSION__\"";

// Replaces every placeholder with `version_text` written as a JSON string
// literal, so no version text can end the literal early; an ordinary semantic
// version keeps its exact characters.
std::string fill_version(std::string_view ligas_template, std::string_view version_text);

PageScripts make_page_scripts(std::string_view version_text);

// Evaluates one script in the target webview and drops whatever comes back.
using EvaluateScript = std::function<void(const std::string& text)>;

// Evaluates the scripts in order. Nothing is reported: a script that fails in
// the page does not keep the next one from being evaluated.
void inject_page_scripts(const PageScripts& scripts, const EvaluateScript& evaluate);

// The startup injection goes to this webview only.
inline constexpr std::string_view kStartupWebviewLabel = "main";

// Where a webview sits: its window's label and the labels of every webview
// that window holds (itself included).
struct WebviewPlacement {
  std::string window_label;
  std::vector<std::string> window_webview_labels;
};

// True for a window whose webviews all bear the window's own label, as the
// main window and its single webview do.
bool is_webview_window(const WebviewPlacement& placement);

// Evaluates in the webview labelled `label`; outcome dropped.
using EvaluateInWebview = std::function<void(std::string_view label, const std::string& text)>;
// Tells where the webview labelled `label` sits; nothing when there is none.
using FindWebview = std::function<std::optional<WebviewPlacement>(std::string_view label)>;

// Run once when the event loop is ready: injects into the `main` webview when
// it exists and sits in a webview window; otherwise does nothing.
void inject_at_startup(const PageScripts& scripts, const FindWebview& find,
                       const EvaluateInWebview& evaluate);

// What the webview reports for a page load.
struct PageLoadReport {
  std::string url;
  bool finished = false;  // false: the new document has just been committed
};

// Run for every page-load report of every document. The report's address and
// stage do not matter: pages of any origin get the scripts at both stages,
// and the guard flags keep later runs in a document from doing anything.
void inject_on_page_load(const PageScripts& scripts, const PageLoadReport& report,
                         const EvaluateScript& evaluate_in_reporting_webview);

}  // namespace qos::scripts
