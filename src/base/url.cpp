/*
 * Turns address text into a Url and back with a state machine in the style of the WHATWG URL
 * standard. parse_url cleans the input and lets a Parser fill a new Url, while parse_url_part
 * starts the same machine in a given state to change one part of an existing Url. Host text is
 * gathered in a buffer and goes to parse_host, which chooses between IPv6, opaque, IPv4 and domain
 * handling. The scheme must be set before later parts are read, since it decides on backslashes,
 * default ports and the kind of host. Url::href joins the stored, already encoded parts.
 */
#include "base/url.h"

#include <idn2.h>

#include <array>
#include <cstdlib>

#include "base/text.h"

namespace qos {
namespace {

// Parser::at returns bytes as 0 to 255, so -1 can't be mistaken for input.
constexpr int kEof = -1;

// Percent-encode sets, each a superset of the one before it.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// Controls, DEL and non-ASCII bytes are in every set. Userinfo falls through to path, which builds
// on query; the backtick is encoded in fragments and paths but not in queries. '%' is in no set,
// so existing escapes pass through and encoding twice gives the same text.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::kC0Control: return false;
    case EncodeSet::kFragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kSpecialQuery:
      if (c == '\'') return true;
      [[fallthrough]];
    case EncodeSet::kQuery: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kUserinfo:
      if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
          c == ']' || c == '^' || c == '|')
        return true;
      [[fallthrough]];
    case EncodeSet::kPath:
      return in_encode_set(c, EncodeSet::kQuery) || c == '?' || c == '`' || c == '{' || c == '}';
  }
  return false;
}

// Works on single bytes, so a multi-byte UTF-8 character becomes several escapes: bytes C3 A9 give
// "%C3%A9".
void percent_encode_into(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xf]);
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  for (unsigned char c : text) percent_encode_into(out, c, set);
  return out;
}

// A '%' without two hex digits after it is copied as it stands, so this can't fail: "%41b" gives
// "Ab" and "%4g" stays "%4g". The output may hold any byte, including zero and '/'.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// These take int so that kEof can be passed, which is neither a letter nor a digit.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Mostly delimiters that would shift the borders of the host if the written address were parsed
// again. '%' is absent because opaque hosts may keep escapes.
bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0a:
    case 0x0d:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// Domains are checked after percent-decoding, so a '%' still present at that point is refused too.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// Accepts "C:" and the older "C|" spelling; the path state rewrites the second to the first.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// The letter must stand alone as a segment: "C|/x" and "C:" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Escaped dots count as dots. The path encoder leaves '%' alone, so "%2e" reaches this test
// unchanged.
bool is_single_dot(std::string_view s) { return s == "." || lowercase(s) == "%2e"; }

bool is_double_dot(std::string_view s) {
  std::string l = lowercase(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Drops the last segment, but not a lone drive letter in a file address: going up from "/C:" stays
// at "/C:". An empty path is left as it is.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0]))
    return;
  if (!url.path.empty()) url.path.pop_back();
}

// --- hosts -----------------------------------------------------------------

std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // The prefix picks the base: "0x1f" is 31, "017" is 15, and "08" fails because 8 is not an octal
  // digit. A lone "0" stays decimal, and a bare "0x" has no digits left and gives 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Anything past 2^32 fails later; saturate instead of wrapping.
    value = value > (1ull << 40) ? value : value * radix + digit;
  }
  return value;
}

// Returns at least one part, even for empty input, so callers may use back() directly. The views
// point into `input`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored. The plain digit
// test comes first because "09" is not a valid octal number, yet the host has to go to parse_ipv4
// and fail there instead of passing as a domain.
bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return make_error("IPv4 address with too many parts");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<std::uint64_t> n = parse_ipv4_number(part);
    if (!n) return make_error("IPv4 address part is not a number");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return make_error("IPv4 address part out of range");
  // The last part fills all bytes the earlier ones leave over. With two parts the limit is 2^24,
  // with four it is 2^8, and with one the whole 32 bits are available.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size()))))
    return make_error("IPv4 address out of range");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xff);
    if (shift) out += '.';
  }
  return out;
}

// Takes the text between the brackets and returns the shortened form with brackets. Pieces are
// stored from the left, `compress` remembers where those after "::" begin, and they are moved to
// the right end afterwards. The array starts zeroed, so skipped pieces are already correct.
Result<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < input.size() ? input[i] : kEof; };
  const Error invalid = make_error("invalid IPv6 address");
  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid;
    p += 2;
    // Counts the gap as one piece, so "::" stands for at least one zero piece.
    compress = ++piece_index;
  }
  while (at(p) != kEof) {
    if (piece_index == 8) return invalid;
    if (at(p) == ':') {
      if (compress != -1) return invalid;
      ++p;
      compress = ++piece_index;
      continue;
    }
    // Reads at most four hex digits. A fifth meets none of the accepted separators below and makes
    // the address invalid.
    int value = 0, length = 0;
    while (length < 4 && at(p) != kEof && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + hex_value(static_cast<char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return invalid;
      // The digits just read as hex are the first decimal number of an embedded IPv4 address, so
      // go back and read them again. It needs two free pieces, hence the limit of 6.
      p -= length;
      if (piece_index > 6) return invalid;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return invalid;
        }
        if (!is_digit(at(p))) return invalid;
        while (is_digit(at(p))) {
          int number = at(p) - '0';
          // -1 means no digit so far. A zero followed by another digit is refused, so "0" passes
          // and "01" does not.
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return invalid;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return invalid;
          ++p;
        }
        // Two numbers share one piece: 192 and 168 give 192 * 256 + 168, or c0a8. The index moves
        // on after the second and the fourth.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return invalid;
      // The IPv4 part must come last, and its pieces are already stored, so the store at the end
      // of the loop is skipped.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon at the end is refused; in "1::" another colon follows and the next round
      // handles it.
      if (at(p) == kEof) return invalid;
    } else if (at(p) != kEof) {
      return invalid;
    }
    address[piece_index++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // For "1::2" the 2 sits at index 2 with `compress` 2 and `piece_index` 3. One swap moves it to
    // index 7 and brings a zero back to index 2.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return invalid;
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // After an earlier piece its own ':' is already written, so one more completes the "::". At
      // the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    std::uint16_t v = address[i];
    // Runs at least once, so a zero piece outside the shortened run is written as "0".
    do {
      piece.insert(piece.begin(), kHex[v & 0xf]);
      v >>= 4;
    } while (v);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Used for non-special schemes: letter case and existing escapes are kept, and an empty host is
// accepted.
Result<std::string> parse_opaque_host(std::string_view input) {
  for (unsigned char c : input)
    if (is_forbidden_host_char(c)) return make_error("forbidden character in host");
  return percent_encode(input, EncodeSet::kC0Control);
}

// Plain ASCII names skip the library and are just lowercased. Labels starting with "xn--" go
// through it even though they are ASCII.
bool needs_idna(std::string_view domain) {
  for (unsigned char c : domain)
    if (c >= 0x80) return true;
  for (std::string_view label : split_dots(domain))
    if (label.size() >= 4 && lowercase(label.substr(0, 4)) == "xn--") return true;
  return false;
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string ascii;
  if (!needs_idna(domain)) {
    ascii = lowercase(domain);
  } else {
    // The library wants zero-terminated text, so the view is copied first. It allocates the
    // result, which is copied into `ascii` before idn2_free releases it.
    char* out = nullptr;
    std::string input(domain);
    int rc = idn2_to_ascii_8z(input.c_str(), &out, IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) return make_error("invalid international domain name");
    ascii = out;
    idn2_free(out);
  }
  if (ascii.empty()) return make_error("empty host");
  // Checked on the final text because percent-decoding can bring in delimiters: "a%2Fb" arrives as
  // "a/b" and is refused.
  for (unsigned char c : ascii)
    if (is_forbidden_domain_char(c)) return make_error("forbidden character in host");
  return ascii;
}

// --- the state machine -----------------------------------------------------

class Parser {
 public:
  // Without an override the whole address is read from the scheme on; with one, reading starts in
  // that state. `url` and `base` are held by reference and pointer and must outlive the parser.
  Parser(std::string input, Url& url, const Url* base, std::optional<UrlState> override_state)
      : input_(std::move(input)),
        url_(url),
        base_(base),
        override_(override_state),
        state_(override_state.value_or(UrlState::kSchemeStart)) {}

  Result<void> run();

 private:
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size()
               ? static_cast<unsigned char>(input_[i])
               : kEof;
  }
  // A negative index turns into a huge unsigned value, so it gives an empty view too.
  std::string_view remaining_from(std::ptrdiff_t i) const {
    return static_cast<std::size_t>(i) < input_.size() ? std::string_view(input_).substr(i)
                                                       : std::string_view();
  }
  bool special() const { return url_.is_special(); }

  // Each returns false with `error_` set on failure, or sets `done_` to stop.
  bool step(int c);

  std::string input_;
  // States write straight into the caller's Url, and nothing is rolled back when a later step
  // fails.
  Url& url_;
  const Url* base_;
  std::optional<UrlState> override_;
  UrlState state_;
  // Text of the part being read. States empty it before handing over, except where the next one is
  // meant to take the text on.
  std::string buffer_;
  bool at_sign_seen_ = false;
  // Keeps the colons in "[::1]" from being read as the start of a port.
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  // Signed because states step back to have a character read again, which can take it to -1 before
  // run() adds one.
  std::ptrdiff_t pointer_ = 0;
  bool done_ = false;
  std::string error_;
};

// Feeds the characters to step() and then kEof, which lets states flush what they hold. The end
// test comes after the step, so a state that steps back at the end passes kEof on to the next
// state.
Result<void> Parser::run() {
  while (true) {
    const int c = at(pointer_);
    if (!step(c)) return make_error(error_);
    if (done_) return success();
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    ++pointer_;
  }
  return success();
}

// Handles one character in the current state. Decrementing `pointer_` makes the next state see the
// same character, and incrementing it skips one. With an override set, states finish early or
// treat delimiters as plain text so that one part is changed alone.
bool Parser::step(int c) {
  auto fail = [&](const char* why) {
    error_ = why;
    return false;
  };
  auto finish = [&] {
    done_ = true;
    return true;
  };
  switch (state_) {
    case UrlState::kSchemeStart:
      if (is_alpha(c)) {
        buffer_ += lower(static_cast<char>(c));
        state_ = UrlState::kScheme;
      } else if (!override_) {
        state_ = UrlState::kNoScheme;
        --pointer_;
      } else {
        return fail("invalid scheme");
      }
      return true;

    case UrlState::kScheme:
      if (c != kEof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
        buffer_ += lower(static_cast<char>(c));
      } else if (c == ':') {
        if (override_) {
          // Scheme changes that don't fit the rest of the address end without an error and leave
          // it as it was: between special and non-special, to "file" with credentials or a port,
          // and away from "file" with an empty host.
          if (url_.is_special() != is_special_scheme(buffer_)) return finish();
          if ((url_.includes_credentials() || url_.port) && buffer_ == "file") return finish();
          if (url_.scheme == "file" && url_.host && url_.host->empty()) return finish();
        }
        url_.scheme = buffer_;
        if (override_) {
          // A port that is the default of the new scheme is dropped, such as 443 when http becomes
          // https.
          if (url_.port && url_.port == default_port(url_.scheme)) url_.port.reset();
          return finish();
        }
        buffer_.clear();
        if (url_.scheme == "file") {
          state_ = UrlState::kFile;
        } else if (special() && base_ && base_->scheme == url_.scheme) {
          state_ = UrlState::kSpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = UrlState::kSpecialAuthoritySlashes;
        } else if (at(pointer_ + 1) == '/') {
          state_ = UrlState::kPathOrAuthority;
          ++pointer_;
        } else {
          // No slash follows the scheme, as in "mailto:a@b", so the rest is kept as one string and
          // not split into segments.
          url_.has_opaque_path = true;
          url_.opaque_path.clear();
          state_ = UrlState::kOpaquePath;
        }
      } else if (!override_) {
        buffer_.clear();
        state_ = UrlState::kNoScheme;
        // No colon ended the scheme, so this is a relative address. run() adds one and reading
        // starts over at index 0.
        pointer_ = -1;
      } else {
        return fail("invalid scheme");
      }
      return true;

    case UrlState::kNoScheme:
      // A base with an opaque path has no segments to resolve against, so it accepts a fragment
      // and nothing else.
      if (!base_ || (base_->has_opaque_path && c != '#'))
        return fail("relative address without a base");
      if (base_->has_opaque_path && c == '#') {
        url_.scheme = base_->scheme;
        url_.has_opaque_path = true;
        url_.opaque_path = base_->opaque_path;
        url_.query = base_->query;
        url_.fragment = "";
        state_ = UrlState::kFragment;
      } else {
        state_ = base_->scheme != "file" ? UrlState::kRelative : UrlState::kFile;
        --pointer_;
      }
      return true;

    case UrlState::kSpecialRelativeOrAuthority:
      if (c == '/' && at(pointer_ + 1) == '/') {
        state_ = UrlState::kSpecialAuthorityIgnoreSlashes;
        ++pointer_;
      } else {
        state_ = UrlState::kRelative;
        --pointer_;
      }
      return true;

    case UrlState::kPathOrAuthority:
      if (c == '/') {
        state_ = UrlState::kAuthority;
      } else {
        state_ = UrlState::kPath;
        --pointer_;
      }
      return true;

    case UrlState::kRelative:
      // Set first because special() below looks at the scheme.
      url_.scheme = base_->scheme;
      if (c == '/' || (special() && c == '\\')) {
        state_ = UrlState::kRelativeSlash;
      } else {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
          url_.query = "";
          state_ = UrlState::kQuery;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = UrlState::kFragment;
        } else if (c != kEof) {
          url_.query.reset();
          shorten_path(url_);
          state_ = UrlState::kPath;
          --pointer_;
        }
      }
      return true;

    case UrlState::kRelativeSlash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = UrlState::kSpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = UrlState::kAuthority;
      } else {
        // One slash keeps the base's host but not its path; two slashes would start a new host.
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
        state_ = UrlState::kPath;
        --pointer_;
      }
      return true;

    case UrlState::kSpecialAuthoritySlashes:
      state_ = UrlState::kSpecialAuthorityIgnoreSlashes;
      if (c == '/' && at(pointer_ + 1) == '/') ++pointer_;
      else --pointer_;
      return true;

    case UrlState::kSpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = UrlState::kAuthority;
        --pointer_;
      }
      return true;

    case UrlState::kAuthority:
      if (c == '@') {
        // A further '@' shows that the earlier one belonged to the credentials. In "a@b@h" the
        // user name is first "a", then "%40b" is appended, and "h" is the host.
        if (at_sign_seen_) buffer_ = "%40" + buffer_;
        at_sign_seen_ = true;
        for (unsigned char b : buffer_) {
          // The first colon separates name and password; later ones are part of the password and
          // get encoded.
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          percent_encode_into(password_token_seen_ ? url_.password : url_.username, b,
                              EncodeSet::kUserinfo);
        }
        buffer_.clear();
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) return fail("credentials without a host");
        // The buffer turned out to hold host and port, so go back to its start. The extra 1
        // offsets the increment in run(): for "h:80" at offset 4 this lands on -1, then 0.
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = UrlState::kHost;
      } else {
        buffer_ += static_cast<char>(c);
      }
      return true;

    case UrlState::kHost:
    case UrlState::kHostname:
      // File addresses have their own host rules, with no port and "localhost" treated as empty.
      if (override_ && url_.scheme == "file") {
        --pointer_;
        state_ = UrlState::kFileHost;
      } else if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return fail("missing host");
        if (override_ == UrlState::kHostname) return fail("port in a host name");
        // Non-special schemes get the opaque host rules.
        auto host = parse_host(buffer_, !special());
        if (!host) return fail("invalid host");
        url_.host = std::move(host.value());
        buffer_.clear();
        state_ = UrlState::kPort;
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        // The delimiter has to be seen again by the path start state.
        --pointer_;
        if (special() && buffer_.empty()) return fail("missing host");
        // The host of an existing address can't be emptied while credentials or a port depend on
        // it.
        if (override_ && buffer_.empty() && (url_.includes_credentials() || url_.port))
          return fail("missing host");
        auto host = parse_host(buffer_, !special());
        if (!host) return fail("invalid host");
        url_.host = std::move(host.value());
        buffer_.clear();
        state_ = UrlState::kPathStart;
        if (override_) return finish();
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_ += static_cast<char>(c);
      }
      return true;

    case UrlState::kPort:
      if (is_digit(c)) {
        buffer_ += static_cast<char>(c);
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\') ||
                 override_) {
        if (!buffer_.empty()) {
          unsigned long port = 0;
          for (char d : buffer_) {
            port = port * 10 + static_cast<unsigned long>(d - '0');
            // Checking after each digit keeps long input from overflowing `port`.
            if (port > 65535) return fail("port out of range");
          }
          if (default_port(url_.scheme) == port) url_.port.reset();
          else url_.port = static_cast<std::uint16_t>(port);
          buffer_.clear();
          if (override_) return finish();
        }
        // A port change needs at least one digit, whereas a full address may end its host with a
        // bare colon.
        if (override_) return fail("invalid port");
        state_ = UrlState::kPathStart;
        --pointer_;
      } else {
        return fail("invalid port");
      }
      return true;

    case UrlState::kFile:
      url_.scheme = "file";
      url_.host = "";
      if (c == '/' || c == '\\') {
        state_ = UrlState::kFileSlash;
      } else if (base_ && base_->scheme == "file") {
        url_.host = base_->host;
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
          url_.query = "";
          state_ = UrlState::kQuery;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = UrlState::kFragment;
        } else if (c != kEof) {
          url_.query.reset();
          // Input that starts with a drive letter replaces the whole base path; other input drops
          // just the last segment.
          if (!starts_with_windows_drive_letter(remaining_from(pointer_))) shorten_path(url_);
          else url_.path.clear();
          state_ = UrlState::kPath;
          --pointer_;
        }
      } else {
        state_ = UrlState::kPath;
        --pointer_;
      }
      return true;

    case UrlState::kFileSlash:
      if (c == '/' || c == '\\') {
        state_ = UrlState::kFileHost;
      } else {
        if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          if (!starts_with_windows_drive_letter(remaining_from(pointer_)) && !base_->path.empty() &&
              is_normalized_windows_drive_letter(base_->path[0]))
            url_.path.push_back(base_->path[0]);
        }
        state_ = UrlState::kPath;
        --pointer_;
      }
      return true;

    case UrlState::kFileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --pointer_;
        if (!override_ && is_windows_drive_letter(buffer_)) {
          state_ = UrlState::kPath;
        } else if (buffer_.empty()) {
          url_.host = "";
          if (override_) return finish();
          state_ = UrlState::kPathStart;
        } else {
          auto host = parse_host(buffer_, !special());
          if (!host) return fail("invalid host");
          url_.host = host.value() == "localhost" ? "" : std::move(host.value());
          if (override_) return finish();
          buffer_.clear();
          state_ = UrlState::kPathStart;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return true;

    case UrlState::kPathStart:
      if (special()) {
        state_ = UrlState::kPath;
        if (c != '/' && c != '\\') --pointer_;
      } else if (!override_ && c == '?') {
        url_.query = "";
        state_ = UrlState::kQuery;
      } else if (!override_ && c == '#') {
        url_.fragment = "";
        state_ = UrlState::kFragment;
      } else if (c != kEof) {
        state_ = UrlState::kPath;
        if (c != '/') --pointer_;
      } else if (override_ && !url_.host) {
        url_.path.emplace_back();
      }
      return true;

    case UrlState::kPath: {
      bool slash = c == '/' || (special() && c == '\\');
      // With an override, '?' and '#' don't end the path and are encoded as "%3F" and "%23".
      if (c == kEof || slash || (!override_ && (c == '?' || c == '#'))) {
        if (is_double_dot(buffer_)) {
          shorten_path(url_);
          // A closing ".." leaves a directory, so an empty segment keeps the final slash:
          // "/a/b/.." becomes "/a/". A closing "." gets the same below, while "." before a slash
          // simply vanishes.
          if (!slash) url_.path.emplace_back();
        } else if (is_single_dot(buffer_) && !slash) {
          url_.path.emplace_back();
        } else if (!is_single_dot(buffer_)) {
          // A leading "C|" in a file path is stored as "C:", the form shorten_path looks for.
          if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_))
            buffer_[1] = ':';
          url_.path.push_back(buffer_);
        }
        buffer_.clear();
        if (c == '?') {
          url_.query = "";
          state_ = UrlState::kQuery;
        }
        if (c == '#') {
          url_.fragment = "";
          state_ = UrlState::kFragment;
        }
      } else {
        percent_encode_into(buffer_, static_cast<unsigned char>(c), EncodeSet::kPath);
      }
      return true;
    }

    case UrlState::kOpaquePath:
      if (c == '?') {
        url_.query = "";
        state_ = UrlState::kQuery;
      } else if (c == '#') {
        url_.fragment = "";
        state_ = UrlState::kFragment;
      } else if (c == ' ') {
        int next = at(pointer_ + 1);
        // A space right before '?' or '#' is escaped. Left plain, it would be trimmed as trailing
        // space if the query or fragment were removed and the text parsed again.
        url_.opaque_path += (next == '?' || next == '#') ? "%20" : " ";
      } else if (c != kEof) {
        percent_encode_into(url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::kC0Control);
      }
      return true;

    case UrlState::kQuery:
      // The text is gathered first and encoded in one go at the end. With an override '#' is part
      // of the query, and the result is appended to a query already present.
      if ((!override_ && c == '#') || c == kEof) {
        if (!url_.query) url_.query = "";
        *url_.query +=
            percent_encode(buffer_, special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        buffer_.clear();
        if (c == '#') {
          url_.fragment = "";
          state_ = UrlState::kFragment;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return true;

    case UrlState::kFragment:
      if (c != kEof) {
        // Needed when a fragment is set on its own. Empty input doesn't get here and leaves the
        // fragment as it was.
        if (!url_.fragment) url_.fragment = "";
        percent_encode_into(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::kFragment);
      }
      return true;
  }
  return true;
}

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

std::string without_tabs_and_newlines(std::string_view input) {
  std::string out;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

}  // namespace

// Compares exact lowercase names; the parser lowercases schemes before they get here.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
         scheme == "ws" || scheme == "wss";
}

// "file" has no entry although it is special, so no port counts as its default.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "ftp") return 21;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::path_string() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  // An empty last segment yields the closing slash: "a" and "" give "/a/".
  for (const std::string& segment : path) out += "/" + segment;
  return out;
}

std::string Url::port_string() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (includes_credentials()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + port_string();
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += path_string();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// `base` may be null, in which case relative input fails. Outer spaces and controls are trimmed;
// tabs and line breaks are removed from inside as well.
Result<Url> parse_url(std::string_view input, const Url* base) {
  while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.front())))
    input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(static_cast<unsigned char>(input.back())))
    input.remove_suffix(1);
  Url url;
  QOS_TRY(Parser(without_tabs_and_newlines(input), url, base, std::nullopt).run());
  return url;
}

// Works without a base, so `state` must not be one that resolves against it. Outer spaces are not
// trimmed here.
Result<void> parse_url_part(std::string_view input, Url& url, UrlState state) {
  return Parser(without_tabs_and_newlines(input), url, nullptr, state).run();
}

// Replaces the stored name; delimiters such as '@' and ':' are encoded so they can't end the
// credentials early.
void set_url_username(Url& url, std::string_view username) {
  url.username = percent_encode(username, EncodeSet::kUserinfo);
}

void set_url_password(Url& url, std::string_view password) {
  url.password = percent_encode(password, EncodeSet::kUserinfo);
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return make_error("unclosed IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);
  QOS_TRY_ASSIGN(std::string ascii, domain_to_ascii(percent_decode(input)));
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

}  // namespace qos
