/*
 * Pins how the three page scripts are built, stamped with a version and evaluated. The embedded
 * templates pass through make_page_scripts, which gives each script its name, guard flag and text
 * in a fixed order; fill_version is then tried alone on awkward input. The injection tests pass in
 * callbacks made by Recorder, which turn each evaluated text back into a script name, so that
 * order and target compare as plain strings. No real webview is needed, because lookup and
 * evaluation are both handed in as functions.
 */
#include "scripts/page_scripts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "embedded/page_scripts.h"

namespace qos::scripts {
namespace {

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PageScripts, ComeInOrderWithTheirGuards) {
  const PageScripts scripts = make_page_scripts("0.5.0");
  const std::vector<std::pair<std::string_view, std::string_view>> expected = {
      {"Fresco", "__qelFresco"}, {"Ligas", "__qelLigas"}, {"Avisos", "__qelAvisos"}};
  // Stops the test on a size mismatch, because the loop uses the positions of scripts to index
  // expected.
  ASSERT_EQ(scripts.size(), expected.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(scripts[i].name, expected[i].first);
    EXPECT_EQ(scripts[i].guard_flag, expected[i].second);
    // Each script tests its own flag first and sets it.
    const std::string test = "if (window." + std::string(expected[i].second) + ") return;";
    const std::string set = "window." + std::string(expected[i].second) + " = true;";
    // A missing test gives npos, the largest size_t, and fails here. A missing set would make the
    // right side npos and pass, which is why the next check is needed too.
    EXPECT_LT(scripts[i].text.find(test), scripts[i].text.find(set)) << scripts[i].name;
    EXPECT_NE(scripts[i].text.find(set), std::string::npos) << scripts[i].name;
  }
  // Fresco and Avisos go out exactly as embedded. Ligas is left out here because its text depends
  // on the version.
  EXPECT_EQ(scripts[0].text, js::kFresco);
  EXPECT_EQ(scripts[2].text, js::kAvisos);
}

TEST(PageScripts, LigasTemplateHoldsThePlaceholderOnce) {
  EXPECT_EQ(count(js::kLigas, kVersionPlaceholder), 1u);
  // Searches for the bare word without quotes, since fill_version would leave an unquoted one in
  // the text.
  EXPECT_EQ(count(js::kFresco, "__VERSION__"), 0u);
  EXPECT_EQ(count(js::kAvisos, "__VERSION__"), 0u);
}

TEST(PageScripts, LigasCarriesTheVersionTextExactly) {
  for (const std::string version : {"0.5.0", "1.4.0-beta.2+7", "10.20.30-rc.1.x-y+build.2024-01"}) {
    const std::string ligas = make_page_scripts(version)[1].text;
    EXPECT_EQ(count(ligas, "__VERSION__"), 0u) << version;
    EXPECT_EQ(count(ligas, "{ version: \"" + version + "\" }"), 1u) << version;
    // The 2 stands for the quotes written around the version. With "0.5.0" the text changes by 5 +
    // 2 - 13 = -6 characters, so nothing else may grow or shrink.
    EXPECT_EQ(ligas.size(), js::kLigas.size() - kVersionPlaceholder.size() + version.size() + 2);
  }
}

TEST(FillVersion, WritesAJsonStringLiteral) {
  struct Case {
    std::string version;
    std::string literal;
  };
  // Double quotes, backslashes and newlines come out escaped, while single quotes and valid UTF-8
  // stay as they are. The lone byte FF is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD.
  // Text after a \x escape must not start with a hex digit, or the escape would swallow it.
  const std::vector<Case> cases = {
      {"0.5.0", R"("0.5.0")"},
      {"", R"("")"},
      {R"(1"; alert(1); ")", R"("1\"; alert(1); \"")"},
      {R"(a\b)", R"("a\\b")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"'single'", R"("'single'")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFFutf8", "\"bad\xEF\xBF\xBDutf8\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fill_version(R"(v = "__VERSION__";)", c.version), "v = " + c.literal + ";")
        << c.version;
  }
}

TEST(FillVersion, ReplacesEveryQuotedPlaceholderAndNothingElse) {
  // Only the double-quoted form is replaced, and two placeholders back to back are both filled.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(a("__VERSION__", "__VERSION__"))", R"(a("1.0.0", "1.0.0"))"},
      {R"("__VERSION__""__VERSION__")", R"("1.0.0""1.0.0")"},
      {"no placeholder", "no placeholder"},
      {"bare __VERSION__ stays", "bare __VERSION__ stays"},
      {R"('__VERSION__')", R"('__VERSION__')"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fill_version(in, "1.0.0"), out) << in;
}

// Records each evaluation as the script's name, after "label|" when the
// evaluation names a webview.
struct Recorder {
  std::vector<std::string> seen;
  // Held by reference, so the scripts must outlive the recorder.
  const PageScripts& scripts;

  // Compares whole texts, so a script that was altered on its way to the callback shows up as "?"
  // and breaks the expected list.
  std::string which(const std::string& text) const {
    for (const PageScript& s : scripts)
      if (s.text == text) return std::string(s.name);
    return "?";
  }
  EvaluateScript in_webview() {
    // The callback keeps the recorder's address, so the recorder must stay in place while it is in
    // use.
    return [this](const std::string& text) { seen.push_back(which(text)); };
  }
  EvaluateInWebview by_label() {
    return [this](std::string_view label, const std::string& text) {
      seen.push_back(std::string(label) + "|" + which(text));
    };
  }
};

TEST(InjectPageScripts, EvaluatesFrescoLigasAvisos) {
  const PageScripts scripts = make_page_scripts("0.5.0");
  Recorder recorder{{}, scripts};
  inject_page_scripts(scripts, recorder.in_webview());
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"Fresco", "Ligas", "Avisos"}));
}

TEST(InjectAtStartup, TargetsOnlyTheMainWebviewOfAWebviewWindow) {
  struct Case {
    const char* name;
    std::optional<WebviewPlacement> placement;
    bool injects;
  };
  // A placement gives the window's label, then the labels of the webviews in it. Injection needs
  // the window to be "main" and to hold the main webview alone.
  const std::vector<Case> cases = {
      {"main window holding the main webview", WebviewPlacement{"main", {"main"}}, true},
      {"no webview labelled main", std::nullopt, false},
      {"main webview in a window of another label", WebviewPlacement{"ventana", {"main"}}, false},
      {"window holding a second webview", WebviewPlacement{"main", {"main", "lateral"}}, false},
      {"window reporting no webviews", WebviewPlacement{"main", {}}, false},
  };
  const PageScripts scripts = make_page_scripts("0.5.0");
  for (const Case& c : cases) {
    Recorder recorder{{}, scripts};
    std::vector<std::string> looked_up;
    const FindWebview find = [&](std::string_view label) {
      looked_up.emplace_back(label);
      return c.placement;
    };
    inject_at_startup(scripts, find, recorder.by_label());
    // The lookup happens once and for "main" alone, even in the cases that inject nothing.
    EXPECT_EQ(looked_up, std::vector<std::string>{"main"}) << c.name;
    const std::vector<std::string> expected =
        c.injects ? std::vector<std::string>{"main|Fresco", "main|Ligas", "main|Avisos"}
                  : std::vector<std::string>{};
    EXPECT_EQ(recorder.seen, expected) << c.name;
  }
}

TEST(InjectOnPageLoad, InjectsAtEveryReportWhateverThePage) {
  const std::vector<PageLoadReport> reports = {
      {"https://127.0.0.1:47443/", false},
      {"https://127.0.0.1:47443/", true},
      {"https://otro.example/pagina", false},
      {"quintara://localhost/index.html", true},
      {"about:blank", false},
  };
  const PageScripts scripts = make_page_scripts("1.4.0-beta.2+7");
  for (const PageLoadReport& report : reports) {
    // A fresh recorder for each report proves that each one brings its own three evaluations.
    Recorder recorder{{}, scripts};
    inject_on_page_load(scripts, report, recorder.in_webview());
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"Fresco", "Ligas", "Avisos"})) << report.url;
  }
}

}  // namespace
}  // namespace qos::scripts
