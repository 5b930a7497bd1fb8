/*
 * Checks how an address becomes the command line of the system's opener. On macOS a named
 * application goes behind `-a` and the address behind `--`; on Linux the line is just the program
 * and the address, and a named application is an error. In both, "inAppBrowser" counts as no
 * application at all.
 */
#include "bridge/services/opener/open_command.h"

#include <gtest/gtest.h>

#include <vector>

namespace qos::bridge::opener {
namespace {

using Argv = std::vector<std::string>;

TEST(MacOpenArgv, Table) {
  struct Case {
    std::optional<std::string> with;
    Argv argv;
  };
  // The name is compared exactly: "inAppBrowser" is dropped, while "inappbrowser" is passed on as
  // an application. "-n" lands behind `-a`, where it is the value of that option and not an option
  // itself.
  const std::vector<Case> cases = {
      {std::nullopt, {"/usr/bin/open", "--", "https://a.test/"}},
      {"inAppBrowser", {"/usr/bin/open", "--", "https://a.test/"}},
      {"Safari", {"/usr/bin/open", "-a", "Safari", "--", "https://a.test/"}},
      {"-n", {"/usr/bin/open", "-a", "-n", "--", "https://a.test/"}},
      {"inappbrowser", {"/usr/bin/open", "-a", "inappbrowser", "--", "https://a.test/"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(macos_open_argv("https://a.test/", c.with), c.argv) << c.with.value_or("<none>");
  // An address that looks like an option stays after `--`.
  EXPECT_EQ(macos_open_argv("-a", std::nullopt), (Argv{"/usr/bin/open", "--", "-a"}));
}

TEST(LinuxOpenArgv, OpenerProgramAndAddress) {
  for (const std::optional<std::string>& with :
       {std::optional<std::string>{}, std::optional<std::string>{"inAppBrowser"}}) {
    Result<OpenArgv> argv = linux_open_argv("/usr/bin/xdg-open", "mailto:a@b.test", with);
    ASSERT_TRUE(argv.ok());
    EXPECT_EQ(*argv, (Argv{"/usr/bin/xdg-open", "mailto:a@b.test"}));
  }
  Result<OpenArgv> named = linux_open_argv("/usr/bin/xdg-open", "https://a.test/", "Firefox");
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error().message,
            "Opening with a named application is not supported on this system");
}

}  // namespace
}  // namespace qos::bridge::opener
