#include "update/install/privileged_statement.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "unit/update/install/tree_snapshot.h"
#include "update/install/child_process.h"
#include "update/install/work_dir.h"

namespace qos::update {
namespace {

namespace fs = std::filesystem;

TEST(PrivilegedStatement, QuotesAndEscapesExactly) {
  const std::string command = replace_bundle_command("/A/it's", "/t/x", "/A/quintara-update-aaaaaa",
                                                     "/A/quintara-backup-bbbbbb");
  EXPECT_EQ(command,
            "mkdir -m 700 -- '/A/quintara-update-aaaaaa' || exit 1\n"
            "mkdir -m 700 -- '/A/quintara-backup-bbbbbb' || { rm -rf -- "
            "'/A/quintara-update-aaaaaa'; exit 1; }\n"
            "if mv -T -- '/t/x' '/A/quintara-update-aaaaaa/app' && "
            "chown -R -h 0:0 -- '/A/quintara-update-aaaaaa/app' && chmod -R go-w -- "
            "'/A/quintara-update-aaaaaa/app' && "
            "sync -f -- '/A/quintara-update-aaaaaa/app' && mv -T -- '/A/it'\\''s' "
            "'/A/quintara-backup-bbbbbb/app'; "
            "then\n"
            "  if mv -T -- '/A/quintara-update-aaaaaa/app' '/A/it'\\''s'; then "
            "rm -rf -- '/A/quintara-update-aaaaaa' '/A/quintara-backup-bbbbbb'; exit 0; fi\n"
            "  mv -T -- '/A/quintara-backup-bbbbbb/app' '/A/it'\\''s' || exit 1\n"
            "fi\n"
            "rm -rf -- '/A/quintara-update-aaaaaa' '/A/quintara-backup-bbbbbb'\n"
            "exit 1\n");
  EXPECT_EQ(administrator_applescript("rm '/A/say \"hi\"' 'b\\s'"),
            "do shell script \"rm '/A/say \\\"hi\\\"' 'b\\\\s'\" with administrator privileges");
}

// Reads an AppleScript string literal the way the script compiler does: the
// text between the quotes, `\"` and `\\` standing for one character. An
// unescaped quote inside would end the literal early and is reported.
std::optional<std::string> applescript_literal(std::string_view statement) {
  constexpr std::string_view kHead = "do shell script \"";
  constexpr std::string_view kTail = "\" with administrator privileges";
  if (!statement.starts_with(kHead) || !statement.ends_with(kTail)) return std::nullopt;
  std::string_view body =
      statement.substr(kHead.size(), statement.size() - kHead.size() - kTail.size());
  std::string text;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '"') return std::nullopt;
    if (body[i] == '\\') {
      if (++i == body.size()) return std::nullopt;
    }
    text += body[i];
  }
  return text;
}

const char* const kHostileNames[] = {
    "plain",
    "with space",
    "it's",
    "''",
    "\"quoted\"",
    "$(touch PWNED)",
    "`touch PWNED`",
    "${HOME}x",
    "new\nline",
    "semi;touch PWNED",
    "amp && touch PWNED",
    "back\\slash\\",
    "star*",
    "-rf",
    "tab\there",
};

// The command runs for real under /bin/sh, as the elevated step would: the
// application at a hostile name is replaced and nothing else happens.
TEST(PrivilegedStatement, HostilePathsCannotChangeTheCommand) {
  if (::geteuid() != 0) GTEST_FAIL() << "needs root: the command gives the files to root";
  ::umask(022);
  for (const char* name : kHostileNames) {
    SCOPED_TRACE(name);
    auto sandbox = WorkDir::create("qos-quote-test-");
    ASSERT_TRUE(sandbox.ok());
    fs::path root = sandbox->path();
    fs::path bundle = root / "apps" / name;
    fs::path extracted = root / "tmp" / (std::string("new ") + name);
    fs::create_directories(bundle);
    fs::create_directories(extracted);
    testing::write_text(bundle / "version", "old");
    testing::write_text(extracted / "version", "new");

    std::string command =
        replace_bundle_command(bundle, extracted, root / "apps" / (std::string("n ") + name),
                               root / "apps" / (std::string("o ") + name));
    std::optional<int> status =
        run_process({"/bin/sh", "-c", "cd \"$1\" && " + command, "sh", root.native()});

    ASSERT_EQ(status, 0);
    EXPECT_EQ(testing::snapshot(root),
              (std::map<std::string, std::string>{
                  {"apps", "dir 493"},
                  {"apps/" + std::string(name), "dir 493"},
                  {"apps/" + std::string(name) + "/version", "file 420 new"},
                  {"tmp", "dir 493"},
              }));

    std::optional<std::string> literal = applescript_literal(administrator_applescript(command));
    ASSERT_TRUE(literal.has_value());
    EXPECT_EQ(*literal, command);
  }
}

}  // namespace
}  // namespace qos::update
