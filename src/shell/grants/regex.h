#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct pcre2_real_code_8;

namespace qos::shell {

// A compiled regular expression with the script-language flavour the URL
// patterns are written in: Unicode-aware, `$` only at the very end. Copies
// share the compiled code, which matching never changes, so copies may be
// used from several threads at once.
class Regex {
 public:
  static Result<Regex> compile(std::string_view pattern, bool ignore_case);

  // The captures of a match anchored where the expression anchors itself;
  // entry 0 is the whole match, an absent entry a group that took no part.
  using Captures = std::vector<std::optional<std::string>>;
  std::optional<Captures> match(std::string_view subject) const;
  bool matches(std::string_view subject) const { return match(subject).has_value(); }

 private:
  explicit Regex(std::shared_ptr<const pcre2_real_code_8> code) : code_(std::move(code)) {}

  std::shared_ptr<const pcre2_real_code_8> code_;
};

}  // namespace qos::shell
