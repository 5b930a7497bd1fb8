#pragma once

#include <string>
#include <string_view>

namespace qos::shell {

struct CompiledContext;

inline constexpr std::string_view kLocalScheme = "quintara";
inline constexpr std::string_view kLocalHost = "localhost";

// One answer of the shell's own local scheme.
struct LocalResponse {
  int status = 404;
  std::string content_type;
  std::string_view body;  // compiled-in data, alive as long as the program
};

// The local assets of `context`, each at its path under
// `quintara://localhost/`.
// Every other address, on any host, is a 404.
LocalResponse answer_local_request(const CompiledContext& context, std::string_view url);

}  // namespace qos::shell
