#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qos::shell {

// A shell-style wildcard over a whole window or webview label, case-sensitive:
// `*` any run, `?` one character, `[a-z]` / `[!a-z]` one character of (or not
// of) a set. There are no escapes; every other character stands for itself.
class LabelPattern {
 public:
  static Result<LabelPattern> compile(std::string_view text);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  struct Element {
    enum class Kind { kLiteral, kAnyOne, kAnyRun, kSet } kind = Kind::kLiteral;
    char32_t literal = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };

  bool matches_one(const Element& element, char32_t c) const;

  std::string text_;
  std::vector<Element> elements_;
};

}  // namespace qos::shell
