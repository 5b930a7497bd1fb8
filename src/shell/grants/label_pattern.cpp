#include "shell/grants/label_pattern.h"

#include "shell/grants/code_points.h"

namespace qos::shell {

Result<LabelPattern> LabelPattern::compile(std::string_view text) {
  LabelPattern pattern;
  pattern.text_ = std::string(text);
  const std::u32string chars = to_utf32(text);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    Element element;
    if (chars[i] == U'*') {
      element.kind = Element::Kind::kAnyRun;
    } else if (chars[i] == U'?') {
      element.kind = Element::Kind::kAnyOne;
    } else if (chars[i] == U'[') {
      element.kind = Element::Kind::kSet;
      std::size_t j = i + 1;
      if (j < chars.size() && chars[j] == U'!') {
        element.negated = true;
        ++j;
      }
      // A `]` right at the start of a set is a member, not its end.
      const std::size_t first = j;
      while (j < chars.size() && (chars[j] != U']' || j == first)) {
        char32_t low = chars[j];
        char32_t high = low;
        if (j + 2 < chars.size() && chars[j + 1] == U'-' && chars[j + 2] != U']') {
          high = chars[j + 2];
          if (high < low)
            return make_error("label pattern \"" + pattern.text_ + "\" has a reversed range");
          j += 2;
        }
        element.ranges.emplace_back(low, high);
        ++j;
      }
      if (j >= chars.size())
        return make_error("label pattern \"" + pattern.text_ + "\" has an unclosed [");
      i = j;
    } else {
      element.literal = chars[i];
    }
    pattern.elements_.push_back(std::move(element));
  }
  return pattern;
}

bool LabelPattern::matches_one(const Element& element, char32_t c) const {
  switch (element.kind) {
    case Element::Kind::kLiteral:
      return c == element.literal;
    case Element::Kind::kAnyOne:
      return true;
    case Element::Kind::kSet: {
      bool in_set = false;
      for (const auto& [low, high] : element.ranges) in_set = in_set || (c >= low && c <= high);
      return in_set != element.negated;
    }
    case Element::Kind::kAnyRun:
      return false;
  }
  return false;
}

bool LabelPattern::matches(std::string_view label) const {
  const std::u32string chars = to_utf32(label);
  // Greedy walk that backtracks only to the last `*`, which is enough for
  // patterns whose only variable-length element is `*`.
  std::size_t p = 0, c = 0;
  std::size_t star = std::string::npos, star_c = 0;
  while (c < chars.size()) {
    if (p < elements_.size() && elements_[p].kind == Element::Kind::kAnyRun) {
      star = p++;
      star_c = c;
    } else if (p < elements_.size() && matches_one(elements_[p], chars[c])) {
      ++p;
      ++c;
    } else if (star != std::string::npos) {
      p = star + 1;
      c = ++star_c;
    } else {
      return false;
    }
  }
  while (p < elements_.size() && elements_[p].kind == Element::Kind::kAnyRun) ++p;
  return p == elements_.size();
}

}  // namespace qos::shell
