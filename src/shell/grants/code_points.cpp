/*
 * Converts text between UTF-8 and code points, and decides which code points can form a group
 * name. The conversions keep no state, while the name test holds two compiled expressions and
 * encodes a code point back to UTF-8 before matching it. Decoding does not fail: bytes it cannot
 * read become replacement characters.
 */
#include "shell/grants/code_points.h"

namespace qos::shell {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::u32string to_utf32(std::string_view utf8) {
  std::u32string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    unsigned char lead = static_cast<unsigned char>(utf8[i]);
    std::size_t extra = 0;
    char32_t cp = lead;
    if ((lead & 0xe0) == 0xc0) {
      extra = 1;
      cp = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      extra = 2;
      cp = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      extra = 3;
      cp = lead & 0x07;
    } else if (lead >= 0x80) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // The last byte needed sits at i + extra, so a sequence cut off by the end of the text is
    // refused before anything past the end is read.
    bool valid = i + extra < utf8.size();
    for (std::size_t k = 1; valid && k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(utf8[i + k]);
      valid = (next & 0xc0) == 0x80;
      // Each continuation byte adds six bits: E2 82 AC goes through 0x2 and 0x82 to 0x20AC.
      cp = (cp << 6) | (next & 0x3f);
    }
    if (!valid) {
      out.push_back(kReplacement);
      // Only the lead byte is skipped, so the character after a broken sequence survives: C3 41
      // gives U+FFFD and then A.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

std::string to_utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) out += to_utf8(cp);
  return out;
}

Result<NameCodePoints> NameCodePoints::create() {
  // Both expressions are anchored around a single class, so they match exactly one code point. A
  // digit passes only the second.
  QOS_TRY_ASSIGN(Regex start, Regex::compile(R"(^[\p{ID_Start}$_]$)", false));
  QOS_TRY_ASSIGN(Regex rest, Regex::compile(R"(^[\p{ID_Continue}$\u{200C}\u{200D}]$)", false));
  return NameCodePoints(std::move(start), std::move(rest));
}

bool NameCodePoints::is_valid(char32_t code_point, bool first) const {
  // to_utf8() encodes surrogates and values above U+10FFFF unchecked, so they are refused before
  // it is called.
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return false;
  return (first ? start_ : rest_).matches(to_utf8(code_point));
}

}  // namespace qos::shell
