/*
 * Turns one component of a URL pattern into parts, and parts into a regular expression or back
 * into pattern text. The text is split into tokens, which the parser folds into fixed text and
 * groups, passing literal text through the caller's encoder. Generation needs the options used for
 * parsing, because a part matching one segment stores no expression and has it rebuilt from the
 * delimiter. With the pathname options, "/app/:id?" becomes the fixed text "/app" and an optional
 * group with prefix "/", and then the expression ^\/app(?:\/([^\/]+?))?$.
 */
#include "shell/grants/pattern_parser.h"

namespace qos::shell::pattern {
namespace {

// add_part() also compares a written expression with this text, so "(.*)" and "*" give the same
// type of part.
constexpr std::string_view kFullWildcard = ".*";

// Splits pattern text into tokens that record where they start and hold a copy of their value. The
// value can be shorter than the source: ":id" has the value "id", and "(a)" the value "a".
class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy, const NameCodePoints& names)
      : input_(input), policy_(policy), names_(names) {}

  Result<std::vector<Token>> run();

 private:
  // Needs next_index_ to be inside the input; the callers check this before reading on.
  void next_code_point() { code_point_ = input_[next_index_++]; }
  void seek(std::size_t index) {
    next_index_ = index;
    next_code_point();
  }
  // Adds a token that starts at index_ and then moves index_ to next_position. The order matters,
  // as the token must record the old index_.
  void add(TokenType type, std::size_t next_position, std::size_t value_position,
           std::size_t value_length) {
    tokens_.push_back(
        Token{type, index_, std::u32string(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add(TokenType type, std::size_t next_position, std::size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  void add(TokenType type) { add(type, next_index_, index_); }
  // The strict policy fails the whole pattern. The lenient one turns the stretch into an
  // invalid-character token and carries on, which lets a plain ":" or "(" stand in a full address.
  Result<void> error(std::size_t next_position, std::size_t value_position) {
    if (policy_ == TokenizePolicy::kStrict)
      return make_error("invalid pattern \"" + to_utf8(input_) + "\" at offset " +
                        std::to_string(value_position));
    add(TokenType::kInvalidChar, next_position, value_position);
    return success();
  }
  Result<void> name_token();
  Result<void> regexp_token();

  std::u32string_view input_;
  TokenizePolicy policy_;
  const NameCodePoints& names_;
  std::vector<Token> tokens_;
  // Start of the token being read. next_index_ runs ahead of it during lookahead, and run() brings
  // the two together again with seek().
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
};

Result<std::vector<Token>> Tokenizer::run() {
  while (index_ < input_.size()) {
    seek(index_);
    switch (code_point_) {
      case U'*': add(TokenType::kAsterisk); break;
      case U'+':
      case U'?': add(TokenType::kOtherModifier); break;
      case U'\\': {
        // A backslash at the very end has nothing to escape.
        if (index_ == input_.size() - 1) {
          QOS_TRY(error(next_index_, index_));
          break;
        }
        // The value is just the character after the backslash, while the token's index stays at
        // the backslash.
        std::size_t escaped_index = next_index_;
        next_code_point();
        add(TokenType::kEscapedChar, next_index_, escaped_index);
        break;
      }
      case U'{': add(TokenType::kOpen); break;
      case U'}': add(TokenType::kClose); break;
      case U':': QOS_TRY(name_token()); break;
      case U'(': QOS_TRY(regexp_token()); break;
      default: add(TokenType::kChar, next_index_, index_);
    }
  }
  // The closing token is empty and sits at the input's length. Both parsers rely on it: it stops
  // their loops and gives the last component its end offset.
  add(TokenType::kEnd, index_, index_);
  return std::move(tokens_);
}

// Reads the longest run of name code points after the colon. The loop may read one code point too
// many, so the token's end comes from position and not from next_index_.
Result<void> Tokenizer::name_token() {
  std::size_t name_start = next_index_;
  std::size_t position = name_start;
  while (position < input_.size()) {
    seek(position);
    if (!names_.is_valid(code_point_, position == name_start)) break;
    position = next_index_;
  }
  // A colon with no name after it. Under the lenient policy only the colon is consumed, and
  // scanning resumes right after it.
  if (position <= name_start) return error(name_start, index_);
  add(TokenType::kName, position, name_start);
  return success();
}

// Reads up to the parenthesis that balances the opening one. For "(\d+)" start is 1 and position
// ends at 5, so the value has 5 - 1 - 1 = 3 characters, "\d+".
Result<void> Tokenizer::regexp_token() {
  std::size_t depth = 1;
  std::size_t start = next_index_;
  std::size_t position = start;
  bool failed = false;
  while (position < input_.size()) {
    seek(position);
    // Only ASCII is accepted, and the expression may not begin with "?", which would change the
    // meaning of the group that generate_regex() puts around it.
    if (code_point_ > 0x7f || (position == start && code_point_ == U'?')) {
      failed = true;
      break;
    }
    if (code_point_ == U'\\') {
      if (position == input_.size() - 1) {
        failed = true;
        break;
      }
      // Steps over the escaped character, so that "\)" does not close the group.
      next_code_point();
      if (code_point_ > 0x7f) {
        failed = true;
        break;
      }
      position = next_index_;
      continue;
    }
    if (code_point_ == U')') {
      if (--depth == 0) {
        position = next_index_;
        break;
      }
    } else if (code_point_ == U'(') {
      // A nested "(" must be followed by "?". A plain nested group would add a capture that has no
      // entry in the list of names.
      ++depth;
      if (position == input_.size() - 1) {
        failed = true;
        break;
      }
      std::size_t temporary = next_index_;
      next_code_point();
      if (code_point_ != U'?') {
        failed = true;
        break;
      }
      // The "?" was only peeked at; the loop still has to visit it.
      next_index_ = temporary;
    }
    position = next_index_;
  }
  // depth is tested before the length, because the subtraction holds only once the closing
  // parenthesis has been passed. An empty "()" is refused as well.
  if (failed || depth != 0 || position - start - 1 == 0) return error(start, index_);
  add(TokenType::kRegexp, position, start, position - start - 1);
  return success();
}

// Folds strictly tokenized input into parts. Plain characters gather in pending_ until a group or
// the end forces them out as one fixed part.
class Parser {
 public:
  Parser(std::vector<Token> tokens, const Options& options, const EncodingCallback& encode)
      : tokens_(std::move(tokens)),
        options_(options),
        encode_(encode),
        segment_wildcard_("[^" + escape_regexp_string(options.delimiter) + "]+?") {}

  Result<std::vector<Part>> run();

 private:
  // Reads tokens_[index_] without a bounds check. That holds because the end token comes last and
  // is consumed only by the final step of run(), after which the loop stops.
  const Token* try_consume(TokenType type) {
    if (tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    const Token* token = try_consume(TokenType::kOtherModifier);
    return token ? token : try_consume(TokenType::kAsterisk);
  }
  // After a name, "*" is left for try_consume_modifier(): ":id*" is a repeated group, while a lone
  // "*" is a wildcard.
  const Token* try_consume_regexp_or_wildcard(const Token* name) {
    const Token* token = try_consume(TokenType::kRegexp);
    if (!name && !token) token = try_consume(TokenType::kAsterisk);
    return token;
  }
  Result<void> consume_required(TokenType type) {
    if (!try_consume(type)) return make_error("invalid pattern: unexpected token");
    return success();
  }
  std::string consume_text() {
    std::string result;
    while (true) {
      const Token* token = try_consume(TokenType::kChar);
      if (!token) token = try_consume(TokenType::kEscapedChar);
      if (!token) return result;
      result += to_utf8(token->value);
    }
  }
  Result<void> flush_pending();
  Result<void> add_part(std::string prefix, const Token* name, const Token* regexp,
                        const std::string& suffix, const Token* modifier);

  std::vector<Token> tokens_;
  // References to the caller's objects, which must outlive the parser.
  const Options& options_;
  const EncodingCallback& encode_;
  std::string segment_wildcard_;
  std::vector<Part> parts_;
  std::string pending_;
  std::size_t index_ = 0;
  // Names for unnamed groups count up from "0"; named groups do not use up a number.
  std::size_t next_numeric_name_ = 0;
};

Result<std::vector<Part>> Parser::run() {
  while (index_ < tokens_.size()) {
    const Token* char_token = try_consume(TokenType::kChar);
    const Token* name = try_consume(TokenType::kName);
    const Token* regexp = try_consume_regexp_or_wildcard(name);
    if (name || regexp) {
      std::string prefix = char_token ? to_utf8(char_token->value) : "";
      // Only the character set in the options joins the group as its prefix. With "/" as prefix,
      // "/:id" takes the slash into the group, but in "a:id" the "a" is fixed text.
      if (!prefix.empty() && prefix != options_.prefix) {
        pending_ += prefix;
        prefix.clear();
      }
      QOS_TRY(flush_pending());
      const Token* modifier = try_consume_modifier();
      QOS_TRY(add_part(prefix, name, regexp, "", modifier));
      continue;
    }
    const Token* fixed = char_token ? char_token : try_consume(TokenType::kEscapedChar);
    if (fixed) {
      pending_ += to_utf8(fixed->value);
      continue;
    }
    if (try_consume(TokenType::kOpen)) {
      // A brace group holds text, at most one name or expression, and text again. Braces do not
      // nest: another "{" here makes the required "}" fail.
      std::string prefix = consume_text();
      const Token* group_name = try_consume(TokenType::kName);
      const Token* group_regexp = try_consume_regexp_or_wildcard(group_name);
      std::string suffix = consume_text();
      QOS_TRY(consume_required(TokenType::kClose));
      const Token* modifier = try_consume_modifier();
      QOS_TRY(add_part(prefix, group_name, group_regexp, suffix, modifier));
      continue;
    }
    // Only the end token may be left. A stray "}" or a modifier with no group before it, as in
    // "a+", is an error.
    QOS_TRY(flush_pending());
    QOS_TRY(consume_required(TokenType::kEnd));
  }
  return std::move(parts_);
}

// Encodes the gathered text in one piece. It must run before a group is pushed, or the text would
// land behind that group.
Result<void> Parser::flush_pending() {
  if (pending_.empty()) return success();
  QOS_TRY_ASSIGN(std::string encoded, encode_(pending_));
  pending_.clear();
  parts_.push_back(Part{PartType::kFixedText, std::move(encoded), Modifier::kNone, "", "", ""});
  return success();
}

Result<void> Parser::add_part(std::string prefix, const Token* name, const Token* regexp,
                              const std::string& suffix, const Token* modifier_token) {
  Modifier modifier = Modifier::kNone;
  if (modifier_token) {
    if (modifier_token->value == U"?") modifier = Modifier::kOptional;
    else if (modifier_token->value == U"*") modifier = Modifier::kZeroOrMore;
    else if (modifier_token->value == U"+") modifier = Modifier::kOneOrMore;
  }
  // Braces without a modifier have no effect on plain text: "a{b}c" stays one fixed run. With no
  // group inside, consume_text() has already put all the text into prefix, so suffix is empty.
  if (!name && !regexp && modifier == Modifier::kNone) {
    pending_ += prefix;
    return success();
  }
  QOS_TRY(flush_pending());
  if (!name && !regexp) {
    // An empty group such as "{}?" leaves no part behind.
    if (prefix.empty()) return success();
    QOS_TRY_ASSIGN(std::string encoded, encode_(prefix));
    parts_.push_back(Part{PartType::kFixedText, std::move(encoded), modifier, "", "", ""});
    return success();
  }
  std::string regexp_value;
  if (!regexp) regexp_value = segment_wildcard_;
  else if (regexp->type == TokenType::kAsterisk) regexp_value = kFullWildcard;
  else regexp_value = to_utf8(regexp->value);
  PartType type = PartType::kRegexp;
  // Spelling out the default expression equals leaving it out. The value is cleared because the
  // generators rebuild it from the type.
  if (regexp_value == segment_wildcard_) {
    type = PartType::kSegmentWildcard;
    regexp_value.clear();
  } else if (regexp_value == kFullWildcard) {
    type = PartType::kFullWildcard;
    regexp_value.clear();
  }
  std::string part_name;
  if (name) part_name = to_utf8(name->value);
  else part_name = std::to_string(next_numeric_name_++);
  // Generated names start with a digit, which no written name can, so a clash is always between
  // two written names.
  for (const Part& part : parts_)
    if (part.type != PartType::kFixedText && part.name == part_name)
      return make_error("invalid pattern: duplicate group name " + part_name);
  QOS_TRY_ASSIGN(std::string encoded_prefix, encode_(prefix));
  QOS_TRY_ASSIGN(std::string encoded_suffix, encode_(suffix));
  parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(part_name),
                        std::move(encoded_prefix), std::move(encoded_suffix)});
  return success();
}

std::string modifier_text(Modifier modifier) {
  switch (modifier) {
    case Modifier::kOptional: return "?";
    case Modifier::kZeroOrMore: return "*";
    case Modifier::kOneOrMore: return "+";
    case Modifier::kNone: return "";
  }
  return "";
}

std::string segment_wildcard(const Options& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

bool starts_with_digit(std::string_view text) {
  return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

// Returns 0 for empty text, which does not count as a name character in the callers' tests.
char32_t first_code_point(std::string_view text) {
  std::u32string decoded = to_utf32(text);
  return decoded.empty() ? 0 : decoded[0];
}

}  // namespace

Options default_options() { return Options{"", "", false}; }
Options hostname_options() { return Options{".", "", false}; }
Options pathname_options() { return Options{"/", "/", false}; }

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy,
                                    const NameCodePoints& names) {
  return Tokenizer(input, policy, names).run();
}

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               const EncodingCallback& encode,
                                               const NameCodePoints& names) {
  QOS_TRY_ASSIGN(std::vector<Token> tokens,
                 tokenize(to_utf32(input), TokenizePolicy::kStrict, names));
  return Parser(std::move(tokens), options, encode).run();
}

// Builds an expression anchored at both ends, in which each group part opens a capture and adds
// its name in the same order. Grouping made for other purposes uses "(?:", so that names and
// captures stay in step.
RegexAndNames generate_regex(const std::vector<Part>& parts, const Options& options) {
  RegexAndNames out;
  std::string& result = out.regex;
  result = "^";
  for (const Part& part : parts) {
    const std::string modifier = modifier_text(part.modifier);
    if (part.type == PartType::kFixedText) {
      if (part.modifier == Modifier::kNone) result += escape_regexp_string(part.value);
      else result += "(?:" + escape_regexp_string(part.value) + ")" + modifier;
      continue;
    }
    out.names.push_back(part.name);
    std::string value = part.value;
    if (part.type == PartType::kSegmentWildcard) value = segment_wildcard(options);
    else if (part.type == PartType::kFullWildcard) value = kFullWildcard;
    const bool single = part.modifier == Modifier::kNone || part.modifier == Modifier::kOptional;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (single) result += "(" + value + ")" + modifier;
      else result += "((?:" + value + ")" + modifier + ")";
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    if (single) {
      result += "(?:" + prefix + "(" + value + ")" + suffix + ")" + modifier;
      continue;
    }
    // Repeats are joined by suffix and prefix, and the capture leaves out the outermost ones.
    // "/:id*" becomes (?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))?, which captures "a/b" from "/a/b".
    result += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" +
              suffix + ")";
    if (part.modifier == Modifier::kZeroOrMore) result += "?";
  }
  result += "$";
  return out;
}

// Writes the parts back as pattern text that parses to the same parts. Most of the work is finding
// where neighbouring pieces would run together, and adding braces there.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options,
                                    const NameCodePoints& names) {
  std::string result;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    if (part.type == PartType::kFixedText) {
      if (part.modifier == Modifier::kNone) result += escape_pattern_string(part.value);
      else result += "{" + escape_pattern_string(part.value) + "}" + modifier_text(part.modifier);
      continue;
    }
    const bool custom_name = !starts_with_digit(part.name);
    // Only braces can give a group a suffix, or a prefix other than the one in the options.
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A bare name would absorb what follows it. ":id" before the fixed text "x" would read as
    // ":idx", so it becomes "{:id}x"; before an unnamed group, that group's expression would be
    // taken as the name's own.
    if (!needs_grouping && custom_name && part.type == PartType::kSegmentWildcard &&
        part.modifier == Modifier::kNone && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::kFixedText)
        needs_grouping = names.is_valid(first_code_point(next->value), false);
      else needs_grouping = starts_with_digit(next->name);
    }
    // Keeps a preceding separator out of the group: "/{:id}" without its braces would read the
    // slash as the prefix of ":id".
    if (!needs_grouping && part.prefix.empty() && previous &&
        previous->type == PartType::kFixedText && !previous->value.empty() &&
        !options.prefix.empty() && previous->value.back() == options.prefix[0])
      needs_grouping = true;

    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::kRegexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::kSegmentWildcard && !custom_name) {
      result += "(" + segment_wildcard(options) + ")";
    } else if (part.type == PartType::kFullWildcard) {
      // Directly after a group with no modifier, "*" would be read as that group's modifier, and
      // after a name as the name's. In those places the wildcard is spelled "(.*)".
      if (!custom_name &&
          (!previous || previous->type == PartType::kFixedText ||
           previous->modifier != Modifier::kNone || needs_grouping || !part.prefix.empty()))
        result += "*";
      else result += "(" + std::string(kFullWildcard) + ")";
    }
    // The backslash ends the name before a suffix that could continue it: the suffix "x" gives
    // "{:id\x}", not "{:idx}".
    if (part.type == PartType::kSegmentWildcard && custom_name && !part.suffix.empty() &&
        names.is_valid(first_code_point(part.suffix), false))
      result += "\\";
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_text(part.modifier);
  }
  return result;
}

// Works byte by byte, which leaves multi-byte UTF-8 intact because the escaped characters are all
// ASCII.
std::string escape_pattern_string(std::string_view input) {
  std::string out;
  for (char c : input) {
    if (c == '+' || c == '*' || c == '?' || c == ':' || c == '{' || c == '}' || c == '(' ||
        c == ')' || c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

// Serves both for literal text and inside the "[^...]" class built from the delimiter, where "/"
// becomes "[^\/]+?".
std::string escape_regexp_string(std::string_view input) {
  std::string out;
  for (char c : input) {
    switch (c) {
      case '.':
      case '+':
      case '*':
      case '?':
      case '^':
      case '$':
      case '{':
      case '}':
      case '(':
      case ')':
      case '[':
      case ']':
      case '|':
      case '/':
      case '\\': out += '\\'; break;
      default: break;
    }
    out += c;
  }
  return out;
}

}  // namespace qos::shell::pattern
