/*
 * Checks how the shell answers addresses of its local scheme out of the files embedded in the
 * program. Both tests build a context from the shared panel deployment and pass address strings to
 * answer_local_request. The first compares status, body and content type with the embedded assets;
 * the second expects one fixed 404 answer for whatever does not name an asset exactly.
 */
#include "shell/local_scheme/local_scheme.h"

#include <gtest/gtest.h>

#include <map>

#include "embedded/local_assets.h"
#include "shell/context/compiled_context.h"
#include "unit/shell/panel_deployment.h"

namespace qos::shell {
namespace {

// Hands ownership to the caller, so the tests share no context.
std::unique_ptr<CompiledContext> context() {
  auto built = build_compiled_context(panel_deployment());
  EXPECT_TRUE(built.ok());
  return std::move(built).value();
}

TEST(LocalScheme, ServesTheFiveAssetsAsBuiltWithNothingAdded) {
  auto c = context();
  struct Case {
    std::string url;
    std::string_view body;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"quintara://localhost/index.html", assets::kIndex, "text/html; charset=utf-8"},
      {"quintara://localhost/main.js", assets::kMain, "text/javascript; charset=utf-8"},
      {"quintara://localhost/styles.css", assets::kStyles, "text/css; charset=utf-8"},
      {"quintara://localhost/assets/logo.svg", assets::kLogo, "image/svg+xml"},
      {"quintara://localhost/assets/mark.svg", assets::kMark, "image/svg+xml"},
      // Query and fragment do not change the file.
      {"quintara://localhost/index.html?x=1#top", assets::kIndex, "text/html; charset=utf-8"},
  };
  for (const Case& k : cases) {
    LocalResponse r = answer_local_request(*c, k.url);
    EXPECT_EQ(r.status, 200) << k.url;
    EXPECT_EQ(r.body, k.body) << k.url;
    // The comparison above would also hold if the embedded asset itself were empty.
    EXPECT_FALSE(r.body.empty()) << k.url;
    EXPECT_EQ(r.content_type, k.type) << k.url;
  }
}

TEST(LocalScheme, EverythingElseIsNotFound) {
  auto c = context();
  // The root and the directories do not fall back to index.html, and names are compared by case.
  // Percent escapes are not decoded: "%69ndex.html" would otherwise become "index.html" and be
  // served. A different host, a port or a user name is enough to miss, even with a correct path.
  for (const char* url : {
           "quintara://localhost/",
           "quintara://localhost",
           "quintara://localhost/missing.html",
           "quintara://localhost/INDEX.html",
           "quintara://localhost/index.html/",
           "quintara://localhost/assets/",
           "quintara://localhost/assets%2Flogo.svg",
           "quintara://localhost/%69ndex.html",
           "quintara://localhost/./index.html/..",
           "quintara://localhost/../../etc/passwd",
           "quintara://localhost//index.html",
           "quintara://other/index.html",
           "quintara://LOCALHOST.evil/index.html",
           "quintara://localhost:8080/index.html",
           "quintara://user@localhost/index.html",
           "quintara:index.html",
           "quintara:/index.html",
           "qbridge://localhost/index.html",
           "https://localhost/index.html",
           "file:///index.html",
           "",
           "not a url",
       }) {
    LocalResponse r = answer_local_request(*c, url);
    EXPECT_EQ(r.status, 404) << url;
    EXPECT_EQ(r.body, "not found\n") << url;
  }
}

}  // namespace
}  // namespace qos::shell
