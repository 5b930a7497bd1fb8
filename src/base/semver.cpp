/*
 * Reads version text into three numbers and two identifier lists, writes it back, and orders
 * versions. SemVer::parse moves one position through the numbers, then splits the rest at the
 * first '+' and hands both halves to the same identifier reader with a different rule on leading
 * zeros. Both comparisons walk the lists through one shared template and differ in the identifier
 * rule they pass to it. The pre-release rule leans on checks made while parsing, so a SemVer
 * filled in by hand has to keep them too.
 */
#include "base/semver.h"

#include <algorithm>
#include <limits>

namespace qos {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for an empty string as well; read_identifiers refuses empty identifiers, so parsed versions
// don't meet that case.
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Reads one of the three version numbers at `pos`: digits, no leading zero,
// fitting 64 bits.
Result<uint64_t> read_number(std::string_view text, size_t& pos, std::string_view part) {
  // On success `pos` is left on the first character after the digits, where SemVer::parse looks
  // for the separator.
  const size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  const std::string_view digits = text.substr(start, pos - start);
  // Either the text has ended or another character stands here. The end is ruled out before
  // text[start] is read for the message.
  if (digits.empty()) {
    if (start >= text.size()) {
      return make_error("unexpected end of input while parsing " + std::string(part) +
                        " version number");
    }
    return make_error("unexpected character '" + std::string(1, text[start]) + "' while parsing " +
                      std::string(part) + " version number");
  }
  if (digits.size() > 1 && digits[0] == '0') {
    return make_error("invalid leading zero in " + std::string(part) + " version number");
  }
  uint64_t value = 0;
  for (char c : digits) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the value can't wrap. At 1844674407370955161 a next digit of 5
    // still fits and gives the maximum, while 6 lowers the limit to 1844674407370955160 and fails.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      return make_error("value of " + std::string(part) + " version number exceeds u64::MAX");
    }
    value = value * 10 + digit;
  }
  return value;
}

// Splits at dots and checks the pieces in order, so the first bad one decides the message. On
// success the list has at least one entry.
Result<std::vector<std::string>> read_identifiers(std::string_view text, std::string_view what,
                                                  bool numeric_leading_zero_allowed) {
  std::vector<std::string> identifiers;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view id =
        text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // A trailing dot leaves an empty last piece, so "a." fails here like "a..b" and like empty
    // text after '-' or '+'.
    if (id.empty()) return make_error("empty identifier segment in " + std::string(what));
    for (char c : id) {
      if (!is_identifier_char(c)) {
        return make_error("unexpected character '" + std::string(1, c) + "' in " +
                          std::string(what));
      }
    }
    // Applies to all-digit identifiers alone: "01" fails, while "0" and "0a" pass.
    if (!numeric_leading_zero_allowed && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return make_error("invalid leading zero in " + std::string(what));
    }
    identifiers.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return identifiers;
}

// Compares digits as text, so numbers of any length work without overflow: "9" is below "10"
// because it is shorter, and "12" is below "13" by its characters.
std::strong_ordering compare_pre_release_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // No leading zeros here, so the longer text is the larger number.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier sorts below one with letters or hyphens, so "99" comes before "alpha".
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_build_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Leading zeros are allowed in build metadata and are stripped before the values are compared.
    // For "000" the search finds nothing, and the min with the size turns that into an empty view
    // standing for zero.
    const std::string_view a_value =
        std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string_view b_value =
        std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
    if (a_value.size() != b_value.size()) return a_value.size() <=> b_value.size();
    if (auto by_value = a_value.compare(b_value) <=> 0; by_value != 0) return by_value;
    // Equal values still need an order, so "1" comes before "01".
    return a.size() <=> b.size();
  }
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// The first differing pair decides. If the shorter list is a prefix of the longer, the longer is
// greater: "alpha" is below "alpha.1".
template <typename Compare>
std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b, Compare compare) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (auto order = compare(a[i], b[i]); order != 0) return order;
  }
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '.';
    out += parts[i];
  }
  return out;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  if (text.empty()) return make_error("empty string, expected a semver version");
  SemVer version;
  size_t pos = 0;
  QOS_TRY_ASSIGN(version.major, read_number(text, pos, "major"));
  if (pos >= text.size() || text[pos] != '.') {
    return make_error(pos >= text.size()
                          ? "unexpected end of input while parsing minor version number"
                          : "unexpected character '" + std::string(1, text[pos]) +
                                "' after major version number");
  }
  ++pos;
  QOS_TRY_ASSIGN(version.minor, read_number(text, pos, "minor"));
  if (pos >= text.size() || text[pos] != '.') {
    return make_error(pos >= text.size()
                          ? "unexpected end of input while parsing patch version number"
                          : "unexpected character '" + std::string(1, text[pos]) +
                                "' after minor version number");
  }
  ++pos;
  QOS_TRY_ASSIGN(version.patch, read_number(text, pos, "patch"));

  const std::string_view rest = text.substr(pos);
  // A hyphen after the first '+' belongs to the build part. A second '+' stays in the build text
  // and is refused there as an unexpected character.
  const size_t plus = rest.find('+');
  if (!rest.empty() && rest[0] != '-' && rest[0] != '+') {
    return make_error("unexpected character '" + std::string(1, rest[0]) +
                      "' after patch version number");
  }
  if (!rest.empty() && rest[0] == '-') {
    // For "-rc.1+b7" `plus` is 5, so four characters from index 1 give "rc.1". `plus` can't be 0
    // here because the first character is '-'.
    const std::string_view pre = rest.substr(1, plus == std::string_view::npos ? plus : plus - 1);
    QOS_TRY_ASSIGN(version.pre_release, read_identifiers(pre, "pre-release identifier", false));
  }
  if (plus != std::string_view::npos) {
    QOS_TRY_ASSIGN(version.build, read_identifiers(rest.substr(plus + 1), "build metadata", true));
  }
  return version;
}

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // Empty lists add no separator, which matters because parse refuses a bare '-' or '+'.
  if (!pre_release.empty()) out += "-" + join(pre_release);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A release sorts above any of its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // Two releases arrive here with empty lists and come out equal.
  return compare_lists(a.pre_release, b.pre_release, compare_pre_release_identifier);
}

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
  if (auto order = compare_precedence(a, b); order != 0) return order;
  return compare_lists(a.build, b.build, compare_build_identifier);
}

}  // namespace qos
