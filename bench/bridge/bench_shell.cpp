// The shell as shipped plus one keyless path of the bridge's scheme,
// `qbridge://localhost/__echo`, that answers a POST's body as sent: the raw
// scheme round trip the page bridge's calls are measured against
// (bench/bridge/run). It runs no command and checks no key, so it lives only
// in this benchmark build; the shipped shell has no keyless endpoint.

#include <string>
#include <string_view>

#include "app/run.h"

int main() {
  qos::app::run({
      .services = {},
      .wrap_grants = {},
      .keyless_endpoints = {{"/__echo", [](std::string_view body) { return std::string(body); }}},
  });
}
