#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/wildcard.h"

namespace qos::shell {

// A shell-style wildcard over a whole window or webview label, case-sensitive:
// `*` any run, `?` one character, `[a-z]` / `[!a-z]` one character of (or not
// of) a set. There are no escapes; every other character stands for itself.
// The shell's one wildcard engine (src/base/wildcard.h), strict: a malformed
// set (unclosed, reversed range) does not compile.
class LabelPattern {
 public:
  static Result<LabelPattern> compile(std::string_view text);

  bool matches(std::string_view label) const { return wildcard_.matches(label); }
  const std::string& text() const { return text_; }

 private:
  LabelPattern(std::string text, Wildcard wildcard)
      : text_(std::move(text)), wildcard_(std::move(wildcard)) {}

  std::string text_;
  Wildcard wildcard_;
};

}  // namespace qos::shell
