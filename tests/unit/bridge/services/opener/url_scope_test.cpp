/*
 * Pins which addresses a scope lets through, with and without a named application. Each case
 * passes allow and deny entries to `check_url_scope` and looks at success or the exact refusal
 * text. An address needs an allow entry that fits both the address and the application, and a
 * fitting deny entry overrules it. Entries that cannot be read lead to refusal in either list.
 */
#include "bridge/services/opener/url_scope.h"

#include <gtest/gtest.h>

#include <vector>

namespace qos::bridge::opener {
namespace {

// The scope this shell grants.
ScopeEntries granted() {
  return {{Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}},
           Json{{"url", "https://*"}}},
          {}};
}

// Lets one table column hold both the success and the refusal text.
std::string outcome(const Result<void>& r) { return r.ok() ? "ok" : r.error().message; }

TEST(UrlScope, GrantedScope) {
  struct Case {
    const char* url;
    std::optional<std::string> with;
    std::string expected;
  };
  // Matching is literal: a capital scheme or a leading blank is enough for a refusal. An empty
  // application name still counts as a name, so its message ends in "with " and nothing after it.
  // "inAppBrowser" is refused here like other names.
  const std::vector<Case> cases = {
      {"https://otro.test/a?b#c", std::nullopt, "ok"},
      {"http://otro.test/", std::nullopt, "ok"},
      {"mailto:a@b.test", std::nullopt, "ok"},
      {"tel:+34600000000", std::nullopt, "ok"},
      {"HTTPS://otro.test/", std::nullopt, "Not allowed to open url HTTPS://otro.test/"},
      {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
      {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
      {"data:text/html,x", std::nullopt, "Not allowed to open url data:text/html,x"},
      {"ayuda.html", std::nullopt, "Not allowed to open url ayuda.html"},
      {" https://otro.test/", std::nullopt, "Not allowed to open url  https://otro.test/"},
      {"", std::nullopt, "Not allowed to open url "},
      {"https://otro.test/", "Firefox", "Not allowed to open url https://otro.test/ with Firefox"},
      {"https://otro.test/", "inAppBrowser",
       "Not allowed to open url https://otro.test/ with inAppBrowser"},
      {"https://otro.test/", "", "Not allowed to open url https://otro.test/ with "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(check_url_scope(granted(), c.url, c.with)), c.expected) << c.url;
}

TEST(UrlScope, ApplicationConditions) {
  struct Case {
    Json entry;
    std::optional<std::string> with;
    bool admitted;
  };
  // Without `app`, or with null, an entry admits only calls that name no application. True admits
  // calls with or without a name, and false admits neither. A string admits exactly that name,
  // case included, and not a call without one. The last row shows that `app` does not make up for
  // an address that fails the pattern.
  const std::vector<Case> cases = {
      {Json{{"url", "https://*"}}, std::nullopt, true},
      {Json{{"url", "https://*"}}, "Safari", false},
      {Json{{"url", "https://*"}, {"app", nullptr}}, "Safari", false},
      {Json{{"url", "https://*"}, {"app", true}}, "Safari", true},
      {Json{{"url", "https://*"}, {"app", true}}, std::nullopt, true},
      {Json{{"url", "https://*"}, {"app", false}}, std::nullopt, false},
      {Json{{"url", "https://*"}, {"app", false}}, "Safari", false},
      {Json{{"url", "https://*"}, {"app", "Safari"}}, "Safari", true},
      {Json{{"url", "https://*"}, {"app", "Safari"}}, "safari", false},
      {Json{{"url", "https://*"}, {"app", "Safari"}}, std::nullopt, false},
      {Json{{"url", "https://a.test/*"}, {"app", true}}, "Safari", false},
  };
  for (const Case& c : cases) {
    const ScopeEntries scope{{c.entry}, {}};
    EXPECT_EQ(check_url_scope(scope, "https://b.test/", c.with).ok(), c.admitted)
        << c.entry.dump() << " with " << c.with.value_or("<none>");
  }
}

TEST(UrlScope, DenyComesBeforeAllow) {
  const ScopeEntries scope{
      {Json{{"url", "https://*"}}},
      {Json{{"url", "https://*.bad.test/*"}}, Json{{"url", "https://x/*"}, {"app", "A"}}}};
  EXPECT_TRUE(check_url_scope(scope, "https://good.test/", std::nullopt).ok());
  EXPECT_EQ(outcome(check_url_scope(scope, "https://www.bad.test/p", std::nullopt)),
            "Not allowed to open url https://www.bad.test/p");
  // A deny entry with a named application only denies that application.
  EXPECT_TRUE(check_url_scope({{Json{{"url", "https://*"}, {"app", true}}}, scope.denied},
                              "https://x/1", "B")
                  .ok());
  EXPECT_FALSE(check_url_scope({{Json{{"url", "https://*"}, {"app", true}}}, scope.denied},
                               "https://x/1", "A")
                   .ok());
  // With no entries at all nothing is allowed.
  EXPECT_FALSE(check_url_scope({}, "https://good.test/", std::nullopt).ok());
}

TEST(UrlScope, UnreadableEntriesNeverWidenTheScope) {
  // A bare string, a missing address, an address that is a number and an `app` that is a number.
  const std::vector<Json> broken = {Json("https://*"), Json::object(), Json{{"url", 5}},
                                    Json{{"url", "https://*"}, {"app", 1}}};
  for (const Json& entry : broken) {
    EXPECT_FALSE(read_url_scope_entry(entry).ok()) << entry.dump();
    // As the only allow entry, an unreadable one admits nothing.
    EXPECT_FALSE(check_url_scope({{entry}, {}}, "https://a.test/", std::nullopt).ok())
        << entry.dump();
    // As a deny entry it refuses even an address that the allow list admits; skipping it would
    // silently drop a restriction.
    EXPECT_FALSE(
        check_url_scope({{Json{{"url", "https://*"}}}, {entry}}, "https://a.test/", std::nullopt)
            .ok())
        << entry.dump();
  }
}

}  // namespace
}  // namespace qos::bridge::opener
