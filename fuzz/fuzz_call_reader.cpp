// Bytes as a page would hand them to the bridge, through either transport.
// First byte even: the rest is the message-handler message (JSON text, as
// the engine serializes what the page posted). Odd: a scheme request, as
// lines `METHOD`, `PATH`, `Name: value` headers up to an empty line, then the
// body. The key the reader checks is the one in the seeds, so the fuzzer can
// get past the key check and reach every field.
//
// Whatever comes in, the reader must return (no exception, no abort) one of
// its outcomes, and what it returns must hold together: a call carries the
// key and a body that can be written back out; a refusal names its field in
// the page's "invalid args" form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/call_reader.h"

namespace {

namespace br = qos::bridge;

constexpr std::string_view kKey = "0123456789abcdefghij";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_call_reader: %s\n", what);
  std::abort();
}

br::SchemeRequest scheme_request(std::string_view text) {
  br::SchemeRequest request;
  auto line = [&]() {
    std::size_t end = text.find('\n');
    std::string_view out = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return out;
  };
  request.method = std::string(line());
  request.path = std::string(line());
  while (!text.empty()) {
    std::string_view header = line();
    if (header.empty()) break;
    std::size_t colon = header.find(':');
    std::string_view name = header.substr(0, colon);
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : header.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    request.headers.emplace_back(std::string(name), std::string(value));
  }
  request.body.assign(text.begin(), text.end());
  return request;
}

void check(const br::ReadCall& read) {
  if (const auto* call = std::get_if<br::BridgeCall>(&read)) {
    if (call->invoke_key != kKey) fail("a call without the key got through");
    if (call->webview_label != "main") fail("the caller's labels were lost");
    // Writing the body back out must not recurse without bound or throw.
    if (const auto* json = std::get_if<qos::Json>(&call->body))
      (void)json->dump(-1, ' ', false, qos::Json::error_handler_t::replace);
    return;
  }
  if (const auto* refused = std::get_if<br::RefusedCall>(&read)) {
    if (!refused->text.starts_with("invalid args `"))
      fail("a refusal not in the invalid-args form");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const br::CallerFacts caller{"https://panel.test/", "main", "main"};
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    check(br::read_handler_message(text, kKey, caller));
  } else {
    check(br::read_scheme_request(scheme_request(text), kKey, caller));
  }
  return 0;
}
