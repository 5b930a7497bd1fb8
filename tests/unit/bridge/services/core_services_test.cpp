/*
 * Exercises the path operations, the base directory lookup and the window, app, webview, resources
 * and path services without a real desktop. The path tests call free functions directly. The
 * service tests go through CoreServicesTest::run, which finds a command by name, wraps a JSON body
 * in a CommandCall from window "main" and returns its result. Tests set facts on FactsPlatform and
 * read them back through the commands. The fixture owns platform and host for the length of one
 * test, so a toggled window or a registered listener carries over between calls of a test but not
 * between tests.
 */
#include "bridge/services/core/core_services.h"

#include <gtest/gtest.h>

#include "bridge/services/core/path_ops.h"
#include "unit/bridge/fake_platform.h"
#include "unit/bridge/recording_host.h"

namespace qos::bridge {
namespace {

using testing::FakePlatform;
using testing::RecordingHost;

TEST(PathOps, NormalizeJoinResolve) {
  struct Case {
    std::string in, out;
  };
  // Repeated slashes and `.` vanish while a trailing slash survives, so "a//b/./c/" gives
  // "a/b/c/". A surplus `..` is absorbed at the root: "/a/b/../../.." has three against two names
  // and still gives "/". In a relative path the surplus has to stay, so "a/../.." cancels `a` and
  // leaves "..".
  for (const Case& c : std::vector<Case>{{"", "."},
                                         {"/", "/"},
                                         {"a//b/./c/", "a/b/c/"},
                                         {"/a/b/../../..", "/"},
                                         {"a/../..", ".."},
                                         {"./", "./"},
                                         {"/a/./b/../c", "/a/c"}})
    EXPECT_EQ(path::normalize(c.in), c.out) << c.in;
  // The empty part adds nothing, and `../c` cancels the `b` before it, which leaves /a/c/d.txt.
  EXPECT_EQ(path::join({"/a", "b/", "../c", "", "d.txt"}), "/a/c/d.txt");
  EXPECT_EQ(path::join({}), ".");
  // Resolving acts like entering each part in turn from /cwd: the absolute "/b" discards what came
  // before it, and the trailing slash of "c/" is dropped, unlike in normalize.
  EXPECT_EQ(path::resolve({"a", "/b", "c/"}, "/cwd"), "/b/c");
  EXPECT_EQ(path::resolve({"a", ".."}, "/cwd"), "/cwd");
  EXPECT_EQ(path::resolve({}, "/cwd"), "/cwd");
}

// The three queries fail independently of each other. "a/b/.." has a dirname but no basename,
// because its last component is `..`. "a/b/" ignores the trailing slash and is treated as `b`
// inside `a`. A leading dot starts no extension, so ".profile" has none, whereas "name." has an
// empty one, which is a success.
TEST(PathOps, LastComponentQueries) {
  struct Case {
    std::string path;
    const char* dirname;
    const char* extname;
    const char* basename;
  };
  // nullptr: the query fails for that path.
  const std::vector<Case> cases = {
      {"/home/u/file.tar.gz", "/home/u", "gz", "file.tar.gz"},
      {"/a", "/", nullptr, "a"},
      {"/", nullptr, nullptr, nullptr},
      {"a", "", nullptr, "a"},
      {"dir/.profile", "dir", nullptr, ".profile"},
      {"dir/name.", "dir", "", "name."},
      {"a/b/..", "a/b", nullptr, nullptr},
      {"a/b/", "a", nullptr, "b"},
  };
  for (const Case& c : cases) {
    Result<std::string> d = path::dirname(c.path);
    Result<std::string> e = path::extname(c.path);
    Result<std::string> b = path::basename(c.path, std::nullopt);
    // An empty string is a valid answer, for instance the dirname of "a", so failure is mapped to
    // a marker text on both sides to keep the two distinct.
    EXPECT_EQ(d.ok() ? *d : "<fail>", c.dirname ? c.dirname : "<fail>") << c.path;
    EXPECT_EQ(e.ok() ? *e : "<fail>", c.extname ? c.extname : "<fail>") << c.path;
    EXPECT_EQ(b.ok() ? *b : "<fail>", c.basename ? c.basename : "<fail>") << c.path;
  }
  EXPECT_EQ(*path::basename("/x/report.pdf", std::string(".pdf")), "report");
  EXPECT_EQ(path::dirname("/").error().message, "path does not have a parent");
  EXPECT_TRUE(path::is_absolute("/x"));
  EXPECT_FALSE(path::is_absolute("x/y"));
}

// The closures hold copies of the arguments, so the environment stays usable after the caller's
// map is gone. An absent variable is nullopt, not an empty string, and a nullopt `user_dirs` acts
// like a file that does not exist.
path::DirectoryEnvironment fake_env(std::map<std::string, std::string> vars,
                                    std::optional<std::string> user_dirs) {
  path::DirectoryEnvironment env;
  env.variable = [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  env.read_file = [user_dirs](const std::string& p) -> std::optional<std::string> {
    // The content is served under this one path, which is HOME=/home/u plus the `.config`
    // directory that the tests leave at its default.
    if (p != "/home/u/.config/user-dirs.dirs") return std::nullopt;
    return user_dirs;
  };
  env.executable_dir = "/opt/quintara";
  env.identifier = "com.zarvelin.quintaraos";
  return env;
}

// An absolute XDG variable wins over the default, but the relative XDG_DATA_HOME is passed over,
// so the data, app data, log and font paths start at /home/u/.local/share. In the user directories
// file `$HOME/Docs` expands to /home/u/Docs. An entry that is just `$HOME/` counts as not set, and
// the download directory has no entry, so both are unknown.
TEST(BaseDirectories, XdgAndUserDirectories) {
  auto env = fake_env({{"HOME", "/home/u"},
                       {"XDG_CACHE_HOME", "/var/cache/u"},
                       {"XDG_DATA_HOME", "relative/ignored"},
                       {"XDG_RUNTIME_DIR", "/run/user/1"}},
                      "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DESKTOP_DIR=\"$HOME/\"\n");
  using D = path::BaseDirectory;
  struct Case {
    D dir;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {D::kCache, "/var/cache/u"},
      {D::kConfig, "/home/u/.config"},
      {D::kData, "/home/u/.local/share"},
      {D::kAppData, "/home/u/.local/share/com.zarvelin.quintaraos"},
      {D::kAppCache, "/var/cache/u/com.zarvelin.quintaraos"},
      {D::kAppConfig, "/home/u/.config/com.zarvelin.quintaraos"},
      {D::kAppLog, "/home/u/.local/share/com.zarvelin.quintaraos/logs"},
      {D::kDocument, "/home/u/Docs"},
      {D::kDesktop, nullptr},
      {D::kDownload, nullptr},
      {D::kHome, "/home/u"},
      {D::kRuntime, "/run/user/1"},
      {D::kTemp, "/tmp"},
      {D::kResource, "/opt/quintara"},
      {D::kFont, "/home/u/.local/share/fonts"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = path::resolve_base_directory(static_cast<int>(c.dir), env);
    EXPECT_EQ(got.ok() ? *got : "<unknown path>", c.expected ? c.expected : "<unknown path>")
        << static_cast<int>(c.dir);
  }
  // Directory codes arrive as plain integers, so numbers like these have to end in an error
  // result.
  for (int bad : {0, 24, -1}) {
    Result<std::string> got = path::resolve_base_directory(bad, env);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "unknown path");
  }
}

// A platform with one window named "main" whose facts the test sets.
class FactsPlatform : public FakePlatform {
 public:
  // A test changes what the commands see by assigning to `facts`. For another label the nullopt
  // becomes the "window not found" error of the window commands.
  std::optional<shell::WindowFacts> window_facts(std::string_view label) override {
    if (label != "main") return std::nullopt;
    return facts;
  }
  shell::ScreenFacts screen_facts() override { return screen; }
  // Flips the stored state as well as recording the call, so a later is_maximized query sees the
  // effect.
  bool toggle_maximize(std::string_view label) override {
    toggled.push_back(std::string(label));
    facts.maximized = !facts.maximized;
    return true;
  }
  shell::WindowFacts facts;
  shell::ScreenFacts screen;
  std::vector<std::string> toggled;
};

class CoreServicesTest : public ::testing::Test {
 protected:
  // An unknown command gives an error result and not a null dereference. Caller labels are fixed
  // to "main", which is the window a command acts on when its body has no `label`.
  CommandResult run(const Service& service, std::string_view command, Json body = Json::object()) {
    const Command* c = service.find(command);
    if (c == nullptr) return make_error("no command " + std::string(command));
    CommandCall call({.service = service.name,
                      .command = std::string(command),
                      .body = std::move(body),
                      .headers = {},
                      .webview_label = "main",
                      .window_label = "main",
                      .scope = {}},
                     host);
    return c->run(call);
  }

  RecordingHost host;
  // Services read this object live: a fact changed after make_window_service is seen by the next
  // command.
  FactsPlatform platform;
};

TEST_F(CoreServicesTest, WindowQueriesAnswerTheFactsOfTheWindow) {
  platform.facts.title = "Quintara OS";
  platform.facts.inner_size = {1280, 832};
  platform.facts.outer_position = {320, 100};
  platform.facts.focused = true;
  platform.facts.theme = "dark";
  // The work area is 40 lower than the monitor (1040 against 1080), so the checks below can tell
  // `size` from `workArea`.
  shell::MonitorFacts monitor{"Virtual", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1};
  platform.facts.current_monitor = monitor;
  platform.screen = {{monitor}, monitor, {5, 6}};
  Service window = make_window_service(platform);

  struct Case {
    std::string command;
    Json body;
    Json expected;
  };
  // The point (10, 2000) lies below the 1080 high monitor. That miss is answered with a JSON null
  // in a successful result, not with an error; (10, 20) further down hits the monitor.
  const std::vector<Case> cases = {
      {"title", Json::object(), "Quintara OS"},
      {"inner_size", Json::object(), {{"width", 1280}, {"height", 832}}},
      {"outer_position", Json::object(), {{"x", 320}, {"y", 100}}},
      {"is_focused", Json::object(), true},
      {"is_maximized", Json::object(), false},
      {"theme", Json::object(), "dark"},
      {"get_all_windows", Json::object(), Json::array({"main"})},
      {"cursor_position", Json::object(), {{"x", 5}, {"y", 6}}},
      {"monitor_from_point", Json{{"x", 10}, {"y", 2000}}, nullptr},
      {"scene_identifier", Json::object(), nullptr},
  };
  for (const Case& c : cases) {
    CommandResult r = run(window, c.command, c.body);
    ASSERT_TRUE(r.ok()) << c.command << ": " << r.error().message;
    EXPECT_EQ(r.json(), c.expected) << c.command;
  }
  CommandResult monitor_json = run(window, "current_monitor");
  EXPECT_EQ(monitor_json.json()["size"], (Json{{"width", 1920}, {"height", 1080}}));
  EXPECT_EQ(monitor_json.json()["workArea"]["size"]["height"], 1040);
  EXPECT_EQ(run(window, "monitor_from_point", Json{{"x", 10}, {"y", 20}}).json()["name"],
            "Virtual");
  // A `label` in the body takes precedence over the calling window.
  EXPECT_EQ(run(window, "title", Json{{"label", "other"}}).error().message, "window not found");
}

TEST_F(CoreServicesTest, ToggleMaximizeOnlyForResizableWindows) {
  Service window = make_window_service(platform);
  ASSERT_TRUE(run(window, "internal_toggle_maximize").ok());
  EXPECT_EQ(platform.toggled, std::vector<std::string>{"main"});
  EXPECT_TRUE(run(window, "is_maximized").json().get<bool>());
  // For a window of fixed size the command still answers ok but does not reach the platform, so
  // the count stays at 1.
  platform.facts.resizable = false;
  ASSERT_TRUE(run(window, "internal_toggle_maximize").ok());
  EXPECT_EQ(platform.toggled.size(), 1u);
}

TEST_F(CoreServicesTest, AppWebviewAndResources) {
  Service app =
      make_app_service({"Quintara OS", "0.5.0", "com.zarvelin.quintaraos", "0.5.0", "unknown"});
  EXPECT_EQ(run(app, "name").json(), "Quintara OS");
  EXPECT_EQ(run(app, "version").json(), "0.5.0");
  EXPECT_EQ(run(app, "identifier").json(), "com.zarvelin.quintaraos");
  EXPECT_EQ(run(app, "bundle_type").json(), "unknown");
  EXPECT_EQ(run(app, "supports_multiple_windows").json(), false);
  // The number after the channel prefix, 9 here, is the id by which remove_listener finds the
  // entry. The first removal takes it out, so the second one fails.
  ASSERT_TRUE(
      run(app, "register_listener", Json{{"event", "back"}, {"handler", "__CHANNEL__:9"}}).ok());
  ASSERT_TRUE(run(app, "remove_listener", Json{{"event", "back"}, {"channelId", 9}}).ok());
  EXPECT_FALSE(run(app, "remove_listener", Json{{"event", "back"}, {"channelId", 9}}).ok());

  platform.facts.webview_size = {1280, 832};
  Service webview = make_webview_service(platform);
  EXPECT_EQ(run(webview, "webview_size").json(), (Json{{"width", 1280}, {"height", 832}}));
  EXPECT_EQ(run(webview, "get_all_webviews").json(),
            Json::array({{{"label", "main"}, {"windowLabel", "main"}}}));
  EXPECT_EQ(webview.find("print"), nullptr);

  struct Kept : Resource {};
  // The resource goes into the table of "main", the webview that run() calls from. Closing takes
  // it out, so closing the same id again reports it as invalid.
  ResourceId rid = host.resources("main").add(std::make_shared<Kept>());
  Service resources = make_resources_service();
  ASSERT_TRUE(run(resources, "close", Json{{"rid", rid}}).ok());
  EXPECT_EQ(run(resources, "close", Json{{"rid", rid}}).error().message,
            "The resource id " + std::to_string(rid) + " is invalid.");
}

TEST_F(CoreServicesTest, PathCommandsReadTheirArguments) {
  Service service = make_path_service(fake_env({{"HOME", "/home/u"}}, std::nullopt));
  EXPECT_EQ(run(service, "join", Json{{"paths", {"/a", "b"}}}).json(), "/a/b");
  // `x/../y` is normalized to `y` once it is appended to the app data directory.
  EXPECT_EQ(run(service, "resolve_directory", Json{{"directory", 14}, {"path", "x/../y"}}).json(),
            "/home/u/.local/share/com.zarvelin.quintaraos/y");
  EXPECT_EQ(run(service, "resolve_directory", Json{{"directory", 6}}).error().message,
            "unknown path");
  EXPECT_EQ(run(service, "basename", Json{{"path", "/a/b.txt"}, {"ext", ".txt"}}).json(), "b");
  EXPECT_EQ(run(service, "is_absolute", Json{{"path", "a"}}).json(), false);
  // A lone string is not widened to a list of one.
  EXPECT_EQ(run(service, "join", Json{{"paths", "/a"}}).error().message,
            "invalid args `paths` for command `join`: type must be array, but is string");
}

}  // namespace
}  // namespace qos::bridge
