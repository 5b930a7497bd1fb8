// Downloads one release package the way the shell does, in a process of its
// own whose address space can be capped, and prints the outcome:
//   qos-download-probe URL MAX_PACKAGE_BYTES STALL_SECONDS [ADDRESS_SPACE_MIB]
// "ok" or "error: TEXT" on standard output, then "peak growth: N MiB", how
// far the address space's peak rose during the download; exit status 0
// either way, so a test sees that a failed allocation ended the download,
// not the process.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "update/available_update.h"
#include "update/package_download.h"

namespace {

// The address space's peak so far, in KiB, as the kernel keeps it.
unsigned long long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmPeak:")) return std::strtoull(line.c_str() + 7, nullptr, 10);
  }
  return 0;
}

}  // namespace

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
  const unsigned long long before = peak_kib();
  auto package = qos::update::download_update(update, nullptr, nullptr);
  const unsigned long long after = peak_kib();
  if (package.ok()) {
    std::printf("ok\n");
  } else {
    std::printf("error: %s\n", package.error().message.c_str());
  }
  std::printf("peak growth: %llu MiB\n", (after - before) >> 10);
  return 0;
}
