#include "bridge/services/opener/wildcard.h"

#include <string>
#include <utility>
#include <vector>

namespace qos::bridge::opener {

namespace {

// Invalid UTF-8 bytes become lone surrogates, which valid input never yields,
// so they match only themselves (or `?`, `*`).
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                     : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F)
                                                                                : (lead & 0x07);
    bool valid = length != 0 && i + length <= s.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next >> 6) != 0x2) valid = false;
      c = (c << 6) | (next & 0x3F);
    }
    const char32_t min_for_length[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (c < min_for_length[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
      valid = false;
    if (!valid) {
      out.push_back(0xDC00 + lead);
      ++i;
      continue;
    }
    out.push_back(c);
    i += length;
  }
  return out;
}

struct Token {
  enum Kind { kLiteral, kAnyOne, kAnyRun, kClass };
  Kind kind = kLiteral;
  char32_t literal = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  static Token of(Kind kind, char32_t literal = 0) {
    Token t;
    t.kind = kind;
    t.literal = literal;
    return t;
  }

  bool matches(char32_t c) const {
    switch (kind) {
      case kLiteral:
        return c == literal;
      case kAnyOne:
        return true;
      case kClass: {
        bool in = false;
        for (const auto& [low, high] : ranges) in = in || (low <= c && c <= high);
        return in != negated;
      }
      case kAnyRun:
        break;
    }
    return false;
  }
};

// Reads the bracket expression starting at `open`; false when it has no
// closing `]`, and then the `[` is an ordinary character.
bool read_class(const std::u32string& p, std::size_t open, Token& token, std::size_t& next) {
  std::size_t i = open + 1;
  token = Token::of(Token::kClass);
  if (i < p.size() && p[i] == U'!') {
    token.negated = true;
    ++i;
  }
  const std::size_t first = i;
  for (; i < p.size(); ++i) {
    if (p[i] == U']' && i != first) break;
    if (i + 2 < p.size() && p[i + 1] == U'-' && p[i + 2] != U']') {
      token.ranges.emplace_back(p[i], p[i + 2]);
      i += 2;
    } else {
      token.ranges.emplace_back(p[i], p[i]);
    }
  }
  if (i >= p.size()) return false;
  next = i + 1;
  return true;
}

std::vector<Token> compile(std::string_view pattern) {
  const std::u32string p = decode_utf8(pattern);
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < p.size();) {
    if (p[i] == U'*') {
      // Consecutive stars mean the same as one.
      if (tokens.empty() || tokens.back().kind != Token::kAnyRun) tokens.push_back(Token::of(Token::kAnyRun));
      ++i;
    } else if (p[i] == U'?') {
      tokens.push_back(Token::of(Token::kAnyOne));
      ++i;
    } else if (Token token; p[i] == U'[' && read_class(p, i, token, i)) {
      tokens.push_back(std::move(token));
    } else {
      tokens.push_back(Token::of(Token::kLiteral, p[i]));
      ++i;
    }
  }
  return tokens;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
  const std::vector<Token> tokens = compile(pattern);
  const std::u32string t = decode_utf8(text);
  // Every token but `*` takes exactly one character, so backtracking to the
  // last `*` is enough.
  std::size_t ti = 0, pi = 0;
  std::size_t star = std::u32string::npos, resume = 0;
  while (ti < t.size()) {
    if (pi < tokens.size() && tokens[pi].kind == Token::kAnyRun) {
      star = pi++;
      resume = ti;
    } else if (pi < tokens.size() && tokens[pi].matches(t[ti])) {
      ++pi;
      ++ti;
    } else if (star != std::u32string::npos) {
      pi = star + 1;
      ti = ++resume;
    } else {
      return false;
    }
  }
  while (pi < tokens.size() && tokens[pi].kind == Token::kAnyRun) ++pi;
  return pi == tokens.size();
}

}  // namespace qos::bridge::opener
