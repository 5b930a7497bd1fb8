/*
 * Runs the opener commands as a page would, from JSON body to JSON answer or failure text.
 * `Recorded` supplies a system whose callbacks only note what they are given, so tests can compare
 * both the answer and what would have been launched or shown. `granted_scope` goes along with each
 * call and decides which addresses pass. The last test uses the Linux system instead and lets it
 * start a script written for the occasion.
 */
#include "bridge/services/opener/opener_service.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "embedded/bootstrap_scripts.h"
#include "unit/bridge/recording_host.h"
#include "unit/bridge/services/opener/scratch_dir.h"

namespace qos::bridge::opener {
namespace {

using bridge::testing::RecordingHost;
using testing::ScratchDir;

// The first list allows and the second, empty here, denies. No entry has an `app` key, so a call
// that names an application is refused.
ScopeEntries granted_scope() {
  return {{Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}},
           Json{{"url", "https://*"}}},
          {}};
}

// An opener whose system only records what it is asked to do.
struct Recorded {
  // The callbacks below capture `this` and write to these fields, so a `Recorded` must stay where
  // it was built; a copy's service would still write to the original.
  std::vector<OpenArgv> launched;
  std::vector<std::vector<std::string>> shown;
  std::optional<std::string> launch_error;
  Service service;

  Recorded()
      : service(make_opener_service(OpenerSystem{
            .open_argv =
                [](std::string_view url, const std::optional<std::string>& with) {
                  // The macOS form is used whatever system the test runs on, which keeps the
                  // expected command lines the same everywhere.
                  return Result<OpenArgv>(macos_open_argv(url, with));
                },
            .launch = [this](const OpenArgv& argv) -> Result<void> {
              // A set error returns before the recording, so `launched` lists only launches that
              // succeeded.
              if (launch_error) return make_error(*launch_error);
              launched.push_back(argv);
              return success();
            },
            .show_items = [this](const std::vector<std::string>& uris) -> Result<void> {
              shown.push_back(uris);
              return success();
            },
        })) {}

  // Looks the command up by name and runs it directly on the calling thread, whatever its `run_on`
  // says. The host lives for this one call, so nothing stored in it carries over to the next.
  CommandResult call(std::string command, Json body) {
    RecordingHost host;
    CommandCall call({.service = "opener",
                      .command = command,
                      .body = std::move(body),
                      .headers = {},
                      .webview_label = "main",
                      .window_label = "main",
                      .scope = granted_scope()},
                     host);
    const Command* found = service.find(command);
    if (found == nullptr) return make_error("no command " + command);
    return found->run(call);
  }
};

// Folds a result into one string so that tables can hold successes and failures alike; a command
// that answers nothing gives "null".
std::string outcome(const CommandResult& r) {
  if (!r.ok()) return r.error().message;
  return r.is_bytes() ? "<bytes>" : r.json().dump();
}

TEST(OpenerService, Declaration) {
  Recorded opener;
  EXPECT_EQ(opener.service.name, "opener");
  EXPECT_EQ(opener.service.page_script, js::kOpenerService);
  // The count makes sure that the list below leaves no command out.
  ASSERT_EQ(opener.service.commands.size(), 3u);
  // Revealing waits on the file manager over D-Bus.
  const std::pair<const char*, RunOn> expected[] = {{"open_url", RunOn::kWorker},
                                                    {"reveal_item_in_dir", RunOn::kSlowWorker},
                                                    {"open_path", RunOn::kWorker}};
  for (const auto& [name, run_on] : expected) {
    const Command* command = opener.service.find(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->run_on, run_on) << name;
  }
}

TEST(OpenerService, OpenUrl) {
  struct Case {
    const char* name;
    Json body;
    std::string answer;
    std::vector<OpenArgv> launched;
  };
  // Refused rows expect an empty launch list, which shows that the scope and the arguments are
  // judged before anything starts. "Safari" would be a valid name for the command line builder; it
  // is the scope that stops it.
  const std::vector<Case> cases = {
      {"https address",
       Json{{"url", "https://otro.test/a"}},
       "null",
       {{"/usr/bin/open", "--", "https://otro.test/a"}}},
      {"mailto with an extra key",
       Json{{"url", "mailto:a@b.test"}, {"extra", 1}},
       "null",
       {{"/usr/bin/open", "--", "mailto:a@b.test"}}},
      {"with null counts as absent",
       Json{{"url", "tel:+34600"}, {"with", nullptr}},
       "null",
       {{"/usr/bin/open", "--", "tel:+34600"}}},
      {"capital scheme",
       Json{{"url", "HTTPS://otro.test/"}},
       "Not allowed to open url HTTPS://otro.test/",
       {}},
      {"javascript",
       Json{{"url", "javascript:alert(1)"}},
       "Not allowed to open url javascript:alert(1)",
       {}},
      {"relative address", Json{{"url", "ayuda.html"}}, "Not allowed to open url ayuda.html", {}},
      {"named application",
       Json{{"url", "https://otro.test/"}, {"with", "Safari"}},
       "Not allowed to open url https://otro.test/ with Safari",
       {}},
      {"missing url",
       Json::object(),
       "invalid args `url` for command `open_url`: command open_url missing required key url",
       {}},
      {"url not text",
       Json{{"url", 5}},
       "invalid args `url` for command `open_url`: type must be string, but is number",
       {}},
      {"with not text",
       Json{{"url", "https://a.test/"}, {"with", true}},
       "invalid args `with` for command `open_url`: type must be string, but is boolean",
       {}},
  };
  for (const Case& c : cases) {
    // A new recorder for each row, so that `launched` holds that row's launches alone.
    Recorded opener;
    EXPECT_EQ(outcome(opener.call("open_url", c.body)), c.answer) << c.name;
    EXPECT_EQ(opener.launched, c.launched) << c.name;
  }
}

TEST(OpenerService, OpenUrlReportsALauncherThatCannotStart) {
  Recorded opener;
  // The address is allowed, so the failure comes from the launch itself, and its text must reach
  // the page unchanged.
  opener.launch_error = "No such file or directory";
  EXPECT_EQ(outcome(opener.call("open_url", Json{{"url", "https://a.test/"}})),
            "No such file or directory");
}

TEST(OpenerService, RevealItemInDir) {
  ScratchDir dir;
  // The temporary directory may itself lie behind a link. The service resolves links, so the
  // expected addresses are built from the resolved path.
  const std::filesystem::path real = std::filesystem::canonical(dir.path());
  std::ofstream(real / "a b.txt") << "x";
  std::filesystem::create_symlink(real / "a b.txt", real / "enlace");
  const std::string uri = "file://" + (real / "a%20b.txt").string();

  Recorded opener;
  // The link `enlace` is answered with its target, "a b.txt", whose space becomes %20; the
  // directory is shown as itself.
  EXPECT_EQ(outcome(opener.call("reveal_item_in_dir",
                                Json{{"paths", {dir / "enlace", dir.path().string()}}})),
            "null");
  EXPECT_EQ(outcome(opener.call("reveal_item_in_dir", Json{{"paths", Json::array()}})), "null");
  // The empty request is passed on too, and appears as the second, empty list.
  EXPECT_EQ(opener.shown,
            (std::vector<std::vector<std::string>>{{uri, "file://" + real.string()}, {}}));

  // One missing path fails the whole call: the existing "a b.txt" beside it is not shown either.
  Recorded failing;
  EXPECT_EQ(outcome(failing.call("reveal_item_in_dir",
                                 Json{{"paths", {dir / "a b.txt", dir / "no-existe"}}})),
            "No such file or directory");
  EXPECT_EQ(
      outcome(failing.call("reveal_item_in_dir", Json{{"paths", dir / "a b.txt"}})),
      "invalid args `paths` for command `reveal_item_in_dir`: type must be array, but is string");
  EXPECT_TRUE(failing.shown.empty());
}

TEST(OpenerService, OpenPathOpensNothing) {
  Recorded opener;
  EXPECT_EQ(outcome(opener.call("open_path", Json{{"path", "/etc"}})),
            "Not allowed to open path /etc");
  EXPECT_TRUE(opener.launched.empty());
}

// The configured opener program really runs, detached, with the address.
TEST(OpenerService, LinuxSystemStartsTheOpenerProgram) {
  ScratchDir dir;
  const std::string program = dir / "opener";
  const std::string log = dir / "opener.log";
  // The script writes its arguments one per line to a temporary name and then renames it, so the
  // log never appears half written. The stream is a temporary that closes at the end of the
  // statement; Linux refuses to run a file that is still open for writing.
  std::ofstream(program)
      << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.log\"\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  Service service = make_opener_service(linux_opener_system(program, nullptr));
  RecordingHost host;
  CommandCall call({.service = "opener",
                    .command = "open_url",
                    .body = Json{{"url", "https://otro.test/a b?c=1&d=$(x)"}},
                    .headers = {},
                    .webview_label = "main",
                    .window_label = "main",
                    .scope = granted_scope()},
                   host);
  EXPECT_EQ(outcome(service.find("open_url")->run(call)), "null");
  ASSERT_TRUE(testing::wait_for_file(log));
  // A single line proves that the address arrived as one argument in spite of its space, and the
  // unchanged `$(x)` proves that no shell expanded it.
  EXPECT_EQ(testing::read_file(log), "https://otro.test/a b?c=1&d=$(x)\n");
}

}  // namespace
}  // namespace qos::bridge::opener
