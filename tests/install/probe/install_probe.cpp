// The shell's installation of a verified package, without a window: what the
// start-up task runs once the download and the signature check are done,
// with the build's pkexec. For the installation tests, which run it as
// different users.
//
//   qos-install-probe APP_DIR VERSION PACKAGE SIGNATURE_FILE [PKEXEC]
// Prints "installed" or "error: TEXT".

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "update/install/bundle_installer.h"
#include "update/install/privileged_runner.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: qos-install-probe APP_DIR VERSION PACKAGE SIGNATURE_FILE [PKEXEC]\n");
    return 2;
  }
  qos::update::InstallTarget target{.bundle = argv[1],
                                    .executable = "quintara-os",
                                    .version = argv[2],
                                    .signature = read_file(argv[4])};
  while (!target.signature.empty() && target.signature.back() == '\n') target.signature.pop_back();
  qos::update::PrivilegedRunner runner;
  if (argc == 6) {
    runner = [pkexec = std::string(argv[5])](const qos::update::ElevatedCall& call) {
      return qos::update::run_with_pkexec(pkexec, call);
    };
  }
  auto result = qos::update::install_package(read_file(argv[3]), target, runner);
  if (!result) {
    std::printf("error: %s\n", result.error().message.c_str());
    return 1;
  }
  std::printf("installed\n");
  return 0;
}
