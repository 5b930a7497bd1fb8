/*
 * Builds real grant tables for a panel address, makes a grant check from them and asks it about
 * commands, windows and pages. An answer without a value is a refusal; an answer with a value
 * carries the scope entries. One test checks the admissions and scopes, the other asks the same
 * questions repeatedly to see that the answers stay the same.
 */
#include "bridge/grant_check.h"

#include <gtest/gtest.h>

namespace qos::bridge {
namespace {

TEST(GrantCheck, AdmitsThePanelAndLocalPagesWithTheServiceScope) {
  Result<shell::GrantTables> tables = shell::GrantTables::build("https://panel.test/");
  // Stops the test here on failure, since the next line dereferences the result.
  ASSERT_TRUE(tables.ok()) << tables.error().message;
  GrantCheck check = grant_check_from(*tables);
  struct Case {
    std::string command;
    PageOrigin origin;
    std::string window;
    bool admitted;
  };
  // The refused rows differ from an admitted one in a single point: host, scheme, window or
  // command. A path, query or fragment after the panel's origin does not matter.
  const std::vector<Case> cases = {
      {"plugin:opener|open_url", {false, "https://panel.test"}, "main", true},
      {"plugin:opener|open_url", {false, "https://panel.test/deep/page?q=1#f"}, "main", true},
      {"plugin:opener|open_url", {true, "quintara://localhost/index.html"}, "main", true},
      {"plugin:opener|open_url", {false, "https://other.test"}, "main", false},
      {"plugin:opener|open_url", {false, "http://panel.test"}, "main", false},
      {"plugin:opener|open_url", {false, "https://panel.test"}, "other", false},
      {"plugin:opener|open_path", {false, "https://panel.test"}, "main", false},
      {"plugin:webview|print", {false, "https://panel.test"}, "main", false},
      {"plugin:tray|new", {false, "https://panel.test"}, "main", true},
  };
  for (const Case& c : cases) {
    // Takes the text between the seven characters of plugin: and the bar. For plugin:tray|new the
    // bar is at index 11, so four characters from index 7 give tray.
    std::string service = c.command.substr(7, c.command.find('|') - 7);
    std::optional<ScopeEntries> scope = check(c.command, service, c.window, "main", c.origin);
    EXPECT_EQ(scope.has_value(), c.admitted) << c.command << " from " << c.origin.url;
  }
  std::optional<ScopeEntries> opener =
      check("plugin:opener|open_url", "opener", "main", "main", {false, "https://panel.test/"});
  ASSERT_TRUE(opener.has_value());
  EXPECT_EQ(opener->allowed,
            (std::vector<Json>{Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}},
                               Json{{"url", "http://*"}}, Json{{"url", "https://*"}}}));
  EXPECT_TRUE(opener->denied.empty());
  std::optional<ScopeEntries> app =
      check("plugin:app|version", "app", "main", "main", {false, "https://panel.test/"});
  ASSERT_TRUE(app.has_value());
  // Admitted with nothing in the scope, which is different from the missing value of a refusal.
  EXPECT_TRUE(app->allowed.empty());
}

TEST(GrantCheck, RememberedAnswersStayTheTablesAnswers) {
  Result<shell::GrantTables> tables = shell::GrantTables::build("https://panel.test/");
  ASSERT_TRUE(tables.ok()) << tables.error().message;
  GrantCheck check = grant_check_from(*tables);
  // Asked again and again, with more distinct callers than are remembered.
  for (int round = 0; round < 3; ++round) {
    // One round asks about 600 different addresses, admitted and refused in turn. Later rounds ask
    // for the same ones again, so a remembered answer and a fresh one must agree.
    for (int i = 0; i < 300; ++i) {
      std::string page = "https://panel.test/page" + std::to_string(i);
      EXPECT_TRUE(check("plugin:app|version", "app", "main", "main", {false, page}).has_value());
      std::string other = "https://other" + std::to_string(i) + ".test/";
      EXPECT_FALSE(check("plugin:app|version", "app", "main", "main", {false, other}).has_value());
    }
    // The same address from a local page and a remote one are told apart.
    EXPECT_TRUE(check("plugin:app|version", "app", "main", "main", {true, "quintara://localhost/"})
                    .has_value());
    EXPECT_FALSE(
        check("plugin:app|version", "app", "main", "main", {false, "quintara://localhost/"})
            .has_value());
    EXPECT_FALSE(check("plugin:app|version", "app", "other", "main", {false, "https://panel.test/"})
                     .has_value());
  }
}

}  // namespace
}  // namespace qos::bridge
