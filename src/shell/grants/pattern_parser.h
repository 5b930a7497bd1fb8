#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/grants/code_points.h"

// The pattern syntax shared by every component of a URL pattern: tokens,
// parts, and the regular expression and canonical text made from the parts.
namespace qos::shell::pattern {

enum class TokenType {
  kOpen,
  kClose,
  kRegexp,
  kName,
  kChar,
  kEscapedChar,
  kOtherModifier,
  kAsterisk,
  kEnd,
  kInvalidChar,
};

struct Token {
  TokenType type;
  std::size_t index;  // code point offset in the input
  std::u32string value;
};

// Strict refuses malformed input; lenient turns it into invalid-char tokens,
// which the constructor-string reader needs to find component boundaries.
enum class TokenizePolicy { kStrict, kLenient };

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy,
                                    const NameCodePoints& names);

enum class PartType { kFixedText, kRegexp, kSegmentWildcard, kFullWildcard };
enum class Modifier { kNone, kOptional, kZeroOrMore, kOneOrMore };

struct Part {
  PartType type = PartType::kFixedText;
  std::string value;  // UTF-8, already encoded for fixed text
  Modifier modifier = Modifier::kNone;
  std::string name;
  std::string prefix;
  std::string suffix;
};

struct Options {
  std::string delimiter;  // "" or one ASCII character
  std::string prefix;     // "" or one ASCII character
  bool ignore_case = false;
};

Options default_options();
Options hostname_options();
Options pathname_options();

using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               const EncodingCallback& encode,
                                               const NameCodePoints& names);

struct RegexAndNames {
  std::string regex;
  std::vector<std::string> names;
};
RegexAndNames generate_regex(const std::vector<Part>& parts, const Options& options);

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options,
                                    const NameCodePoints& names);

std::string escape_pattern_string(std::string_view input);
std::string escape_regexp_string(std::string_view input);

}  // namespace qos::shell::pattern
