/*
 * Compiles a shell-style pattern into a flat list of tokens and matches whole texts against that
 * list. Pattern and text go through the same UTF-8 decoder, so both are compared as code points
 * and an invalid byte on one side can equal the same byte on the other. Bracket syntax is settled
 * entirely while compiling, so matching has no error to report and just walks the tokens with two
 * indices and one remembered star.
 */
#include "base/wildcard.h"

namespace qos {

namespace {

// Invalid UTF-8 bytes become lone surrogates, which valid input never yields,
// so they match only themselves (or `?`, `*`).
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    char32_t c = length == 1   ? lead
                 : length == 2 ? (lead & 0x1F)
                 : length == 3 ? (lead & 0x0F)
                               : (lead & 0x07);
    bool valid = length != 0 && i + length <= s.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next >> 6) != 0x2) valid = false;
      c = (c << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, encoded surrogates and values past U+10FFFF. For example C0 80
    // decodes to 0, below the two-byte minimum of 0x80, and ends up as U+DCC0 and U+DC80.
    const char32_t min_for_length[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (c < min_for_length[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
      valid = false;
    if (!valid) {
      // Only the lead byte is used up, so a valid character right after a broken lead is still
      // decoded.
      out.push_back(0xDC00 + lead);
      ++i;
      continue;
    }
    out.push_back(c);
    i += length;
  }
  return out;
}

}  // namespace

bool Wildcard::Token::matches(char32_t c) const {
  switch (kind) {
    case Kind::kLiteral: return c == literal;
    case Kind::kAnyOne: return true;
    case Kind::kSet: {
      bool in = false;
      // A reversed range has low above high and so adds nothing; with `!` the set then matches
      // whatever its other ranges leave out.
      for (const auto& [low, high] : ranges) in = in || (low <= c && c <= high);
      return in != negated;
    }
    case Kind::kAnyRun: break;
  }
  return false;
}

Result<Wildcard> Wildcard::compile(std::string_view pattern, Malformed rule) {
  const std::u32string p = decode_utf8(pattern);
  const bool refuse = rule == Malformed::kRefuse;
  auto malformed = [&](std::string_view what) {
    return make_error("pattern \"" + std::string(pattern) + "\" has " + std::string(what));
  };
  Wildcard out;
  for (std::size_t i = 0; i < p.size();) {
    Token token;
    if (p[i] == U'*') {
      // Consecutive stars mean the same as one.
      if (out.tokens_.empty() || out.tokens_.back().kind != Token::Kind::kAnyRun) {
        token.kind = Token::Kind::kAnyRun;
        out.tokens_.push_back(std::move(token));
      }
      ++i;
      continue;
    }
    if (p[i] == U'?') {
      token.kind = Token::Kind::kAnyOne;
      out.tokens_.push_back(std::move(token));
      ++i;
      continue;
    }
    if (p[i] == U'[') {
      std::size_t j = i + 1;
      token.kind = Token::Kind::kSet;
      if (j < p.size() && p[j] == U'!') {
        token.negated = true;
        ++j;
      }
      const std::size_t first = j;
      bool reversed = false;
      for (; j < p.size(); ++j) {
        if (p[j] == U']' && j != first) break;
        // A dash makes a range only with an end on both sides. In `[a-]` the character after the
        // dash is the closing `]`, so `a` and `-` are two single members.
        if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
          reversed = reversed || p[j + 2] < p[j];
          token.ranges.emplace_back(p[j], p[j + 2]);
          j += 2;
        } else {
          token.ranges.emplace_back(p[j], p[j]);
        }
      }
      if (j < p.size()) {
        if (reversed && refuse) return malformed("a reversed range");
        out.tokens_.push_back(std::move(token));
        i = j + 1;
        continue;
      }
      if (refuse) return malformed("an unclosed [");
      token = Token{};  // no closing `]`: the `[` is an ordinary character
    }
    // After an unclosed `[` only that one character is consumed, and the rest is parsed afresh:
    // `[a*` gives two literals and a star.
    token.kind = Token::Kind::kLiteral;
    token.literal = p[i];
    out.tokens_.push_back(std::move(token));
    ++i;
  }
  return out;
}

bool Wildcard::matches(std::string_view text) const {
  const std::u32string t = decode_utf8(text);
  // Every token but `*` takes exactly one character, so backtracking to the
  // last `*` is enough.
  std::size_t ti = 0, pi = 0;
  std::size_t star = std::u32string::npos, resume = 0;
  while (ti < t.size()) {
    if (pi < tokens_.size() && tokens_[pi].kind == Token::Kind::kAnyRun) {
      star = pi++;
      resume = ti;
    } else if (pi < tokens_.size() && tokens_[pi].matches(t[ti])) {
      ++pi;
      ++ti;
    } else if (star != std::u32string::npos) {
      // Lets the last star take one more character and retries. With `*ab` on `aab`, `b` fails at
      // index 1, so matching resumes there and succeeds.
      pi = star + 1;
      ti = ++resume;
    } else {
      return false;
    }
  }
  while (pi < tokens_.size() && tokens_[pi].kind == Token::Kind::kAnyRun) ++pi;
  // Stars left over match the empty rest; any other leftover token means the text was too short.
  return pi == tokens_.size();
}

}  // namespace qos
