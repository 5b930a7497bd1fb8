/*
 * Cuts a whole URL pattern into component texts by walking its tokens with a state machine. The
 * text is tokenized leniently, and each change of state stores the stretch between the component's
 * first token and the current one. Where the meaning of a stretch depends on what follows it, the
 * parser scans ahead, rewinds to the start of the stretch and reads it again in the right state.
 * Tokens only locate the boundaries; the stored texts are cut from the input with their escapes
 * intact.
 */
#include "shell/grants/constructor_string.h"

#include <initializer_list>

#include "shell/grants/canonicalize.h"
#include "shell/grants/pattern_parser.h"
#include "shell/grants/url_pattern_component.h"

namespace qos::shell {
namespace {

using pattern::Token;
using pattern::TokenType;

enum class State {
  kInit,
  kProtocol,
  kAuthority,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kDone
};

std::optional<UrlComponent> component_of(State state) {
  switch (state) {
    case State::kProtocol: return UrlComponent::kProtocol;
    case State::kUsername: return UrlComponent::kUsername;
    case State::kPassword: return UrlComponent::kPassword;
    case State::kHostname: return UrlComponent::kHostname;
    case State::kPort: return UrlComponent::kPort;
    case State::kPathname: return UrlComponent::kPathname;
    case State::kSearch: return UrlComponent::kSearch;
    case State::kHash: return UrlComponent::kHash;
    default: return std::nullopt;
  }
}

bool one_of(State state, std::initializer_list<State> states) {
  for (State s : states)
    if (s == state) return true;
  return false;
}

class ConstructorStringParser {
 public:
  ConstructorStringParser(std::u32string input, std::vector<Token> tokens,
                          const NameCodePoints& names)
      : input_(std::move(input)), tokens_(std::move(tokens)), names_(names) {}

  Result<UrlPatternInit> run();

 private:
  // An index outside the list yields the last token, which is the end token the tokenizer adds, so
  // lookahead needs no bounds checks. tokens_ must not be empty.
  const Token& safe_token(std::ptrdiff_t index) const {
    if (index >= 0 && static_cast<std::size_t>(index) < tokens_.size()) return tokens_[index];
    return tokens_.back();
  }
  bool is_non_special_pattern_char(std::ptrdiff_t index, char32_t value) const {
    const Token& token = safe_token(index);
    if (token.value.size() != 1 || token.value[0] != value) return false;
    return token.type == TokenType::kChar || token.type == TokenType::kEscapedChar ||
           token.type == TokenType::kInvalidChar;
  }
  bool is(char32_t value) const { return is_non_special_pattern_char(token_index_, value); }
  bool is_search_prefix() const {
    if (is(U'?')) return true;
    if (tokens_[token_index_].value != U"?") return false;
    if (token_index_ == 0) return true;
    TokenType previous = safe_token(token_index_ - 1).type;
    return !(previous == TokenType::kName || previous == TokenType::kRegexp ||
             previous == TokenType::kClose || previous == TokenType::kAsterisk);
  }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, U'/') &&
           is_non_special_pattern_char(token_index_ + 2, U'/');
  }
  std::string component_string() const {
    std::size_t start = safe_token(component_start_).index;
    std::size_t end = tokens_[token_index_].index;
    return to_utf8(std::u32string_view(input_).substr(start, end - start));
  }
  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }
  void change_state(State new_state, std::ptrdiff_t skip);
  Result<void> compute_protocol_matches_special_scheme();

  std::u32string input_;
  std::vector<Token> tokens_;
  const NameCodePoints& names_;
  UrlPatternInit result_;
  std::ptrdiff_t component_start_ = 0;
  std::ptrdiff_t token_index_ = 0;
  // Zero after a rewind or a change of state, so that run() examines the token at token_index_
  // under the new state instead of stepping over it.
  std::ptrdiff_t token_increment_ = 1;
  int group_depth_ = 0;
  int ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::kInit;
};

// Stores the finished component, fills in those jumped over and moves on by skip tokens. A skip of
// 1 drops a separator such as "?", while 0 keeps the "/" that belongs to the path.
void ConstructorStringParser::change_state(State new_state, std::ptrdiff_t skip) {
  if (std::optional<UrlComponent> component = component_of(state_))
    result_[*component] = component_string();
  if (state_ != State::kInit && new_state != State::kDone) {
    const bool before_host =
        one_of(state_, {State::kProtocol, State::kAuthority, State::kUsername, State::kPassword});
    if (before_host &&
        one_of(new_state, {State::kPort, State::kPathname, State::kSearch, State::kHash}) &&
        !result_[UrlComponent::kHostname])
      result_[UrlComponent::kHostname] = "";
    const bool before_path = before_host || one_of(state_, {State::kHostname, State::kPort});
    if (before_path && one_of(new_state, {State::kSearch, State::kHash}) &&
        !result_[UrlComponent::kPathname])
      result_[UrlComponent::kPathname] = protocol_matches_special_scheme_ ? "/" : "";
    const bool before_search = before_path || state_ == State::kPathname;
    if (before_search && new_state == State::kHash && !result_[UrlComponent::kSearch])
      result_[UrlComponent::kSearch] = "";
  }
  state_ = new_state;
  token_index_ += skip;
  component_start_ = token_index_;
  token_increment_ = 0;
}

// Must run while the current token is still the colon and component_start_ the protocol's first
// token, as component_string() reads both. The protocol is compiled as a pattern because it may
// hold groups, as in "http{s}?".
Result<void> ConstructorStringParser::compute_protocol_matches_special_scheme() {
  QOS_TRY_ASSIGN(UrlPatternComponent protocol,
                 compile_url_pattern_component(component_string(), canonicalize::protocol,
                                               pattern::default_options(), names_));
  protocol_matches_special_scheme_ = matches_special_scheme(protocol);
  return success();
}

Result<UrlPatternInit> ConstructorStringParser::run() {
  while (static_cast<std::size_t>(token_index_) < tokens_.size()) {
    token_increment_ = 1;
    const Token& token = tokens_[token_index_];
    if (token.type == TokenType::kEnd) {
      // No colon ended a protocol, so the first token decides between hash, search and path. Empty
      // text gives an empty path.
      if (state_ == State::kInit) {
        rewind();
        if (is(U'#')) change_state(State::kHash, 1);
        else if (is_search_prefix()) change_state(State::kSearch, 1);
        else change_state(State::kPathname, 0);
        token_index_ += token_increment_;
        continue;
      }
      // No "@" turned up, so the stretch is a host without credentials.
      if (state_ == State::kAuthority) {
        rewind_and_set_state(State::kHostname);
        token_index_ += token_increment_;
        continue;
      }
      change_state(State::kDone, 0);
      break;
    }
    if (token.type == TokenType::kOpen) {
      ++group_depth_;
      token_index_ += token_increment_;
      continue;
    }
    // Separators inside braces belong to the group. The closing brace goes on to the switch, where
    // it equals none of the separators.
    if (group_depth_ > 0) {
      if (token.type == TokenType::kClose) {
        --group_depth_;
      } else {
        token_index_ += token_increment_;
        continue;
      }
    }
    switch (state_) {
      case State::kInit:
        // The colon shows that a protocol came first, so the text is read again from its start.
        if (is(U':')) rewind_and_set_state(State::kProtocol);
        break;
      case State::kProtocol:
        if (is(U':')) {
          QOS_TRY(compute_protocol_matches_special_scheme());
          // "mailto:*" has neither slashes nor a special scheme, so everything after its colon is
          // path.
          State next = State::kPathname;
          std::ptrdiff_t skip = 1;
          if (next_is_authority_slashes()) {
            next = State::kAuthority;
            skip = 3;
          } else if (protocol_matches_special_scheme_) {
            next = State::kAuthority;
          }
          change_state(next, skip);
        }
        break;
      case State::kAuthority:
        // Only a later "@" tells credentials from a host, hence the scan ahead and the rewind.
        // This state stores no component of its own.
        if (is(U'@')) rewind_and_set_state(State::kUsername);
        else if (is(U'/') || is_search_prefix() || is(U'#')) rewind_and_set_state(State::kHostname);
        break;
      case State::kUsername:
        if (is(U':')) change_state(State::kPassword, 1);
        else if (is(U'@')) change_state(State::kHostname, 1);
        break;
      case State::kPassword:
        if (is(U'@')) change_state(State::kHostname, 1);
        break;
      case State::kHostname:
        // Colons inside brackets are part of an IPv6 address: in "[::1]:80" only the last one, met
        // at depth 0, starts the port.
        if (is(U'[')) ++ipv6_bracket_depth_;
        else if (is(U']')) --ipv6_bracket_depth_;
        else if (is(U':') && ipv6_bracket_depth_ == 0) change_state(State::kPort, 1);
        else if (is(U'/')) change_state(State::kPathname, 0);
        else if (is_search_prefix()) change_state(State::kSearch, 1);
        else if (is(U'#')) change_state(State::kHash, 1);
        break;
      case State::kPort:
        if (is(U'/')) change_state(State::kPathname, 0);
        else if (is_search_prefix()) change_state(State::kSearch, 1);
        else if (is(U'#')) change_state(State::kHash, 1);
        break;
      case State::kPathname:
        if (is_search_prefix()) change_state(State::kSearch, 1);
        else if (is(U'#')) change_state(State::kHash, 1);
        break;
      case State::kSearch:
        if (is(U'#')) change_state(State::kHash, 1);
        break;
      case State::kHash:
      case State::kDone: break;
    }
    token_index_ += token_increment_;
  }
  if (result_[UrlComponent::kHostname] && !result_[UrlComponent::kPort])
    result_[UrlComponent::kPort] = "";
  return std::move(result_);
}

}  // namespace

Result<UrlPatternInit> parse_constructor_string(std::string_view input,
                                                const NameCodePoints& names) {
  std::u32string text = to_utf32(input);
  // Tokens copy their text, so the input can be moved into the parser afterwards. Strict
  // tokenizing would refuse the "://" of an ordinary address, because its colon starts no name.
  QOS_TRY_ASSIGN(std::vector<Token> tokens,
                 pattern::tokenize(text, pattern::TokenizePolicy::kLenient, names));
  return ConstructorStringParser(std::move(text), std::move(tokens), names).run();
}

}  // namespace qos::shell
