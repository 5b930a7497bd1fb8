#include "update/install/root_install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace qos::update {
namespace {

// Feeds `input` to the installer's reader through a pipe, as pkexec would.
Result<RootInstallRequest> read_through_pipe(const std::string& input,
                                             std::uint64_t max_package_bytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fds[1]);
  });
  auto request = read_root_install_request(fds[0], max_package_bytes);
  ::close(fds[0]);
  writer.join();
  return request;
}

TEST(RootInstallRequest, ReadsBackWhatTheUsersProcessWrote) {
  std::string package;
  for (int i = 0; i < 200000; ++i) package += static_cast<char>(i * 13);
  package += "\n\n";
  const RootInstallRequest sent{"0.5.1", "c2ln", package};
  auto got = read_through_pipe(encode_root_install_request(sent), package.size());
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->version, "0.5.1");
  EXPECT_EQ(got->signature, "c2ln");
  EXPECT_TRUE(got->package == package);
}

TEST(RootInstallRequest, RefusesMalformedOrOversizedInput) {
  const std::string good = encode_root_install_request({"0.5.1", "c2ln", "12345"});
  struct Case {
    const char* what;
    std::string input;
    std::uint64_t max;
    const char* error;
  } cases[] = {
      {"empty", "", 100, "The installer's input is malformed."},
      {"another header", "quintara-os-update 2\n0.5.1\nc2ln\n5\n12345", 100,
       "The installer's input is malformed."},
      {"cut short", good.substr(0, good.size() - 1), 100, "The installer's input is malformed."},
      {"bytes after the package", good + "6", 100, "The installer's input is malformed."},
      {"a length that is no number", "quintara-os-update 1\n0.5.1\nc2ln\n5x\n12345", 100,
       "The installer's input is malformed."},
      {"a negative length", "quintara-os-update 1\n0.5.1\nc2ln\n-5\n12345", 100,
       "The installer's input is malformed."},
      {"no length", "quintara-os-update 1\n0.5.1\nc2ln\n\n", 100,
       "The installer's input is malformed."},
      {"over the package limit", good, 4, "The package is larger than an update may be."},
      {"a huge announced length", "quintara-os-update 1\n0.5.1\nc2ln\n99999999999999999999\n", 100,
       "The installer's input is malformed."},
      {"an endless line", "quintara-os-update 1\n" + std::string(200 * 1024, 'v'), 100,
       "The installer's input is malformed."},
  };
  for (const Case& c : cases) {
    auto got = read_through_pipe(c.input, c.max);
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error().message, c.error) << c.what;
  }
}

}  // namespace
}  // namespace qos::update
