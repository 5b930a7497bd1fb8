// Downloads one release package the way the shell does, in a process of its
// own whose address space can be capped, and prints the outcome:
//   qos-download-probe URL MAX_PACKAGE_BYTES STALL_SECONDS [ADDRESS_SPACE_MIB]
// "ok" or "error: TEXT" on standard output; exit status 0 either way, so a
// test sees that a failed allocation ended the download, not the process.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "update/available_update.h"
#include "update/package_download.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  qos::update::AvailableUpdate update;
  update.download_url = argv[1];
  update.transfer.user_agent = "quintara-updater/probe";
  update.transfer.no_proxy = true;
  update.transfer.limits.max_package_bytes = std::strtoull(argv[2], nullptr, 10);
  update.transfer.limits.low_speed_time = std::chrono::seconds(std::strtoul(argv[3], nullptr, 10));
  if (argc > 4) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = std::strtoull(argv[4], nullptr, 10) << 20;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  }
  auto package = qos::update::download_update(update, nullptr, nullptr);
  if (package.ok()) {
    std::printf("ok\n");
  } else {
    std::printf("error: %s\n", package.error().message.c_str());
  }
  return 0;
}
