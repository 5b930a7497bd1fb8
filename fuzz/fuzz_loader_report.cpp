// Bytes as the loader's report on a release's executable (first byte: its
// exit status): the names in it are the release's own. Whatever the bytes, a
// report with a line ending in " => not found" is refused, a refusal is one
// printable line of bounded length, and reading never fails otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "update/install/loader_report.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_loader_report: %s\n", what);
  std::abort();
}

bool says_not_found(std::string_view report) {
  for (size_t start = 0; start <= report.size();) {
    size_t end = report.find('\n', start);
    if (end == std::string_view::npos) end = report.size();
    std::string_view line = report.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.ends_with(" => not found")) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int status = data[0];
  const std::string_view report(reinterpret_cast<const char*>(data + 1), size - 1);
  const qos::Result<void> judged = qos::update::judge_loader_report(report, status, "quintara-os");
  if (says_not_found(report) && judged.ok()) fail("a library not found passed");
  if (status != 0 && judged.ok()) fail("a failing loader passed");
  if (judged.ok()) return 0;
  const std::string& text = judged.error().message;
  // Three names at most, each cut to a bounded length.
  if (text.size() > 800) fail("the refusal is too long");
  for (char c : text) {
    if (c < ' ' || c >= 0x7F) fail("the refusal is not printable");
  }
  return 0;
}
