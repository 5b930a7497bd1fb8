/*
 * Checks which commands a page may call, given its window, webview and origin. GrantTables::build
 * turns the panel's origin into tables, and resolve_access returns the grants that match a call,
 * an empty list meaning refusal. The fixture builds one set of tables per test for a fixed panel,
 * while the build tests at the end vary the panel itself. Together they cover the command names,
 * local and remote origins, window labels, the opener's scope and lookups from several threads.
 */
#include "shell/grants/grant_tables.h"

#include <gtest/gtest.h>

#include <thread>

namespace qos::shell {
namespace {

constexpr std::string_view kPanel = "https://panel.example.com";
const CallOrigin kLocal{true, ""};

CallOrigin remote(std::string url) { return CallOrigin{false, std::move(url)}; }

class GrantTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = GrantTables::build(kPanel);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with tables_
    // still null.
    ASSERT_TRUE(built.ok()) << built.error().message;
    tables_ = std::make_unique<GrantTables>(std::move(built.value()));
  }

  // One matching grant is enough to admit a call; tests that care how many match ask
  // resolve_access directly.
  bool admitted(std::string_view command, const CallOrigin& origin,
                std::string_view window = "main", std::string_view webview = "main") const {
    return !tables_->resolve_access(command, window, webview, origin).empty();
  }

  std::unique_ptr<GrantTables> tables_;
};

TEST_F(GrantTablesTest, HoldsExactlyTheGrantedCommands) {
  // The names below are only a sample. The total catches a command added or removed outside that
  // sample, so it must change along with the grants.
  EXPECT_EQ(tables_->command_count(), 116u);
  for (std::string_view command :
       {"plugin:app|shell_version", "plugin:app|bundle_type", "plugin:event|emit_to",
        "plugin:image|from_bytes", "plugin:menu|set_as_windows_menu_for_nsapp",
        "plugin:notification|notify", "plugin:notification|register_action_types",
        "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
        "plugin:path|resolve_directory", "plugin:process|restart", "plugin:resources|close",
        "plugin:tray|new", "plugin:tray|set_show_menu_on_left_click",
        "plugin:updater|download_and_install", "plugin:webview|internal_toggle_devtools",
        "plugin:window|inner_size", "plugin:window|internal_toggle_maximize",
        "plugin:window|scene_identifier"})
    EXPECT_TRUE(admitted(command, kLocal)) << command;
}

TEST_F(GrantTablesTest, RefusesCommandsNoGrantNames) {
  // Some of these belong to plugins that do have grants, such as open_path beside the granted
  // open_url, so a grant for one command must not open its whole plugin. Others lack the plugin or
  // the command part.
  for (std::string_view command :
       {"plugin:opener|open_path", "plugin:webview|print", "plugin:window|set_size",
        "plugin:window|start_dragging", "plugin:window|close", "plugin:webview|create_webview",
        "plugin:__channel__|fetch", "plugin:shell|execute", "plugin:opener|", "plugin:|open_url",
        "", "open_url",
        // Names differing from granted ones only in case or spacing.
        "plugin:opener|Open_url", "Plugin:opener|open_url", "plugin:OPENER|open_url",
        "plugin:opener|open_url ", " plugin:opener|open_url", "plugin:opener/open_url"}) {
    EXPECT_FALSE(admitted(command, kLocal)) << command;
    EXPECT_FALSE(admitted(command, remote("https://panel.example.com/"))) << command;
  }
}

TEST_F(GrantTablesTest, EveryCommandHasTheThreeGrantsInOrder) {
  const std::string command = "plugin:notification|notify";
  auto local = tables_->resolve_access(command, "main", "main", kLocal);
  ASSERT_EQ(local.size(), 1u);
  EXPECT_TRUE(local[0]->is_local());

  auto panel =
      tables_->resolve_access(command, "main", "main", remote("https://panel.example.com/"));
  ASSERT_EQ(panel.size(), 2u);
  // Asserted, not just expected, because the remote pattern is dereferenced below.
  ASSERT_FALSE(panel[0]->is_local());
  ASSERT_FALSE(panel[1]->is_local());
  EXPECT_EQ(panel[0]->remote->text, "https://panel.example.com");
  EXPECT_EQ(panel[1]->remote->text, "https://panel.example.com/*");

  for (const PermissionGrant* grant : {local[0], panel[0], panel[1]}) {
    EXPECT_EQ(grant->command, command);
    ASSERT_EQ(grant->windows.size(), 1u);
    EXPECT_EQ(grant->windows[0].text(), "main");
    EXPECT_TRUE(grant->webviews.empty());
  }
}

TEST_F(GrantTablesTest, AdmitsOnlyLocalPagesAndThePanelsOrigin) {
  // Local pages get the local grant; every page of the panel's origin gets
  // both remote grants, whatever its path, query and fragment.
  struct Case {
    CallOrigin origin;
    std::size_t grants;
  };
  // Scheme, host and port must all match after normalising: PANEL.Example.COM:443 counts as the
  // panel because host case is ignored and 443 is the default port for https, while port 8443 or
  // plain http gives 0. A host that merely begins with the panel's name, or a panel address inside
  // a query or fragment, also gives 0.
  const Case cases[] = {
      {kLocal, 1},
      {remote("https://panel.example.com"), 2},
      {remote("https://panel.example.com/"), 2},
      {remote(
           "https://panel.example.com/clientes/42/facturas?desde=2024-01-01&estado=abierta#fila-7"),
       2},
      {remote("https://panel.example.com/?q"), 2},
      {remote("https://panel.example.com/#"), 2},
      {remote("https://PANEL.Example.COM:443/a/../b"), 2},
      {remote("https://other.example.com/"), 0},
      {remote("http://panel.example.com/"), 0},
      {remote("https://panel.example.com:8443/"), 0},
      {remote("https://panel.example.com.attacker.test/"), 0},
      {remote("https://attacker.test/?next=https://panel.example.com/"), 0},
      {remote("https://attacker.test/#https://panel.example.com/"), 0},
      {remote("wss://panel.example.com/"), 0},
      {remote("quintara://localhost/index.html"), 0},
      {remote("about:blank"), 0},
      {remote("null"), 0},
      {remote(""), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tables_->resolve_access("plugin:opener|open_url", "main", "main", c.origin).size(),
              c.grants)
        << (c.origin.local ? "local" : c.origin.page_url);
}

TEST_F(GrantTablesTest, AdmitsOnlyTheMainWindow) {
  struct Case {
    std::string_view window;
    std::string_view webview;
    bool admitted;
  };
  // No grant names webviews, so the window decides.
  const Case cases[] = {
      {"main", "main", true},  {"main", "other", true},  {"other", "main", false},
      {"Main", "main", false}, {"main2", "main", false}, {"", "", false},
  };
  // Labels are compared exactly, so "Main" and "main2" are refused. Each case runs for a local
  // page and a panel page, because those are admitted by different grants.
  for (const Case& c : cases) {
    EXPECT_EQ(admitted("plugin:window|inner_size", kLocal, c.window, c.webview), c.admitted)
        << c.window << "/" << c.webview;
    EXPECT_EQ(admitted("plugin:window|inner_size", remote("https://panel.example.com/x"), c.window,
                       c.webview),
              c.admitted)
        << c.window << "/" << c.webview;
  }
}

TEST_F(GrantTablesTest, OpenerScopeAllowsMailTelephoneAndWebAddresses) {
  const ServiceScope* scope = tables_->service_scope("opener");
  ASSERT_NE(scope, nullptr);
  const std::vector<Json> expected = {Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}},
                                      Json{{"url", "http://*"}}, Json{{"url", "https://*"}}};
  // Vector equality makes the order of the entries count as well as their content.
  EXPECT_EQ(scope->allowed, expected);
  EXPECT_TRUE(scope->denied.empty());
  // The notification plugin has granted commands but no scope, and a service without one yields
  // null. The lookup is case-sensitive, as "Opener" shows.
  EXPECT_EQ(tables_->service_scope("notification"), nullptr);
  EXPECT_EQ(tables_->service_scope("Opener"), nullptr);
}

TEST_F(GrantTablesTest, ResolvesFromSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Atomic because the four threads increment it at the same time.
  std::atomic<int> admitted_calls{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (admitted("plugin:event|listen",
                     remote("https://panel.example.com/p/" + std::to_string(i))))
          ++admitted_calls;
        if (admitted("plugin:event|listen", remote("https://other.example.com/"))) ++admitted_calls;
      }
    });
  }
  // The threads use the counter and the fixture by reference, so they must finish before the total
  // is read and the test ends.
  for (std::thread& thread : threads) thread.join();
  // 4 threads times 50 panel calls make 200. Any call admitted from the other origin would push
  // the total above that.
  EXPECT_EQ(admitted_calls.load(), 200);
}

TEST(GrantTablesBuildTest, TakesThePanelOriginFromTheDeployment) {
  struct Case {
    std::string_view panel;
    std::string_view page;
    bool admitted;
  };
  // The port is part of the origin, so a panel on 47443 refuses both 47444 and the default port.
  // Different spellings of one host still match: [0:0::1] is the same address as [::1], and
  // café.example equals its Punycode form xn--caf-dma.example.
  const Case cases[] = {
      {"https://127.0.0.1:47443/", "https://127.0.0.1:47443/avisos?x#y", true},
      {"https://127.0.0.1:47443/", "https://127.0.0.1/", false},
      {"https://127.0.0.1:47443/", "https://127.0.0.1:47444/", false},
      {"https://panel.example.com:443", "https://panel.example.com/", true},
      {"https://[::1]:8443", "https://[0:0::1]:8443/a", true},
      {"https://[::1]:8443", "https://[::2]:8443/a", false},
      {"https://café.example", "https://xn--caf-dma.example/menu", true},
  };
  for (const Case& c : cases) {
    // The origin is fixed when the tables are built, so each case needs its own set.
    auto tables = GrantTables::build(c.panel);
    ASSERT_TRUE(tables.ok()) << c.panel << ": " << tables.error().message;
    EXPECT_EQ(
        !tables->resolve_access("plugin:process|exit", "main", "main", remote(std::string(c.page)))
             .empty(),
        c.admitted)
        << c.panel << " " << c.page;
  }
}

TEST(GrantTablesBuildTest, RefusesAPanelOriginThatIsNotAnOrigin) {
  // A lone trailing slash is accepted, as in the cases above, but a longer path, a query, a
  // fragment or user info makes build fail. So do a missing scheme, ftp or mailto, and a space in
  // the host.
  for (std::string_view panel :
       {"", "panel.example.com", "https://panel.example.com/app", "https://panel.example.com/?x",
        "https://panel.example.com/#x", "https://user@panel.example.com", "ftp://panel.example.com",
        "mailto:panel@example.com", "https://panel example.com"})
    EXPECT_FALSE(GrantTables::build(panel).ok()) << panel;
}

}  // namespace
}  // namespace qos::shell
