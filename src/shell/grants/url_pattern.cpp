/*
 * Builds URL patterns and matches addresses against them, one component at a time. create reads
 * text or parts into a UrlPatternInit, fills gaps through process_init, and compiles eight
 * components in the order of the UrlComponent enum. exec breaks an address into eight strings in
 * that same order and runs each component's expression on its string. process_init serves both
 * sides: for a pattern it keeps the text for the later compile step to encode, for an address it
 * canonicalises each given part at once. The enum order is the shared contract, because compiled
 * components, address values and results are all found by index.
 */
#include "shell/grants/url_pattern.h"

#include "base/url.h"
#include "shell/grants/canonicalize.h"
#include "shell/grants/constructor_string.h"

namespace qos::shell {
namespace {

using C = UrlComponent;

constexpr std::array<UrlComponent, kUrlComponentCount> kComponents = {
    C::kProtocol, C::kUsername, C::kPassword, C::kHostname,
    C::kPort,     C::kPathname, C::kSearch,   C::kHash};

// Patterns keep their text as written; addresses are canonicalised.
enum class InitType { kPattern, kUrl };

// Text inherited from a base address is literal, so on the pattern side it is escaped before it
// joins text that will be parsed as pattern syntax.
std::string base_url_string(std::string_view value, InitType type) {
  return type == InitType::kPattern ? pattern::escape_pattern_string(value) : std::string(value);
}

// In a pattern the leading slash may also be escaped or open a group, so `\/a` and `{/a}` count as
// absolute. In an address only a plain leading `/` does. Empty text is relative.
bool is_absolute_pathname(std::string_view value, InitType type) {
  if (value.empty()) return false;
  if (value[0] == '/') return true;
  if (type == InitType::kUrl || value.size() < 2) return false;
  return (value[0] == '\\' || value[0] == '{') && value[1] == '/';
}

// On error the slot keeps its previous value and the error goes to the caller.
Result<void> assign(std::optional<std::string>& slot, Result<std::string> value) {
  if (!value) return std::move(value).error();
  slot = std::move(value.value());
  return success();
}

bool has_any(const UrlPatternInit& init, std::initializer_list<UrlComponent> components) {
  for (UrlComponent c : components)
    if (init[c]) return true;
  return false;
}

// Fills `result` from `init`, taking unspecified parts from its base address.
Result<void> process_init(const UrlPatternInit& init, InitType type, UrlPatternInit& result) {
  std::optional<Url> base;
  if (init.base_url) {
    auto parsed = parse_url(*init.base_url);
    if (!parsed) return make_error("invalid base address \"" + *init.base_url + "\"");
    base = std::move(parsed.value());
    if (!init[C::kProtocol]) result[C::kProtocol] = base_url_string(base->scheme, type);
    // User name and password are inherited only for addresses. In a pattern they stay unset here,
    // and create then turns them into `*`.
    if (type != InitType::kPattern &&
        !has_any(init, {C::kProtocol, C::kHostname, C::kPort, C::kUsername}))
      result[C::kUsername] = base_url_string(base->username, type);
    if (type != InitType::kPattern &&
        !has_any(init, {C::kProtocol, C::kHostname, C::kPort, C::kUsername, C::kPassword}))
      result[C::kPassword] = base_url_string(base->password, type);
    // A base without a host gives an empty hostname, which is a set value and so does not become
    // the wildcard in create.
    if (!has_any(init, {C::kProtocol, C::kHostname}))
      result[C::kHostname] = base_url_string(base->host.value_or(""), type);
    if (!has_any(init, {C::kProtocol, C::kHostname, C::kPort}))
      result[C::kPort] = base->port_string();
    if (!has_any(init, {C::kProtocol, C::kHostname, C::kPort, C::kPathname}))
      result[C::kPathname] = base_url_string(base->path_string(), type);
    if (!has_any(init, {C::kProtocol, C::kHostname, C::kPort, C::kPathname, C::kSearch}))
      result[C::kSearch] = base_url_string(base->query.value_or(""), type);
    if (!has_any(init, {C::kProtocol, C::kHostname, C::kPort, C::kPathname, C::kSearch, C::kHash}))
      result[C::kHash] = base_url_string(base->fragment.value_or(""), type);
  }
  const bool pattern = type == InitType::kPattern;
  // The protocol goes first because the hostname, port and pathname steps below depend on the
  // resulting value. One trailing colon is dropped, so `https:` and `https` are equal.
  if (const auto& value = init[C::kProtocol]) {
    std::string stripped = *value;
    if (!stripped.empty() && stripped.back() == ':') stripped.pop_back();
    if (pattern) result[C::kProtocol] = stripped;
    else QOS_TRY(assign(result[C::kProtocol], canonicalize::protocol(stripped)));
  }
  if (const auto& value = init[C::kUsername]) {
    if (pattern) result[C::kUsername] = *value;
    else QOS_TRY(assign(result[C::kUsername], canonicalize::username(*value)));
  }
  if (const auto& value = init[C::kPassword]) {
    if (pattern) result[C::kPassword] = *value;
    else QOS_TRY(assign(result[C::kPassword], canonicalize::password(*value)));
  }
  // An address given without a protocol is read as a special (web) address.
  std::optional<std::string_view> protocol;
  // Reads the result, not `init`, so an inherited protocol counts as well. The view points into
  // the result's protocol slot, which must not be changed while the steps below use it.
  if (result[C::kProtocol] && !result[C::kProtocol]->empty()) protocol = *result[C::kProtocol];
  if (const auto& value = init[C::kHostname]) {
    if (pattern) result[C::kHostname] = *value;
    else QOS_TRY(assign(result[C::kHostname], canonicalize::hostname(*value, protocol)));
  }
  if (const auto& value = init[C::kPort]) {
    if (pattern) result[C::kPort] = *value;
    else QOS_TRY(assign(result[C::kPort], canonicalize::port(*value, protocol)));
  }
  if (const auto& value = init[C::kPathname]) {
    std::string path = *value;
    // A relative path replaces everything after the last slash of the base path: with base `/a/b`,
    // the slash is at index 2, so `c` becomes `/a/` plus `c`, that is `/a/c`. An empty path is
    // relative too and gives `/a/`. A base with an opaque path has no directories to resolve
    // against, so the path is left alone.
    if (base && !base->has_opaque_path && !is_absolute_pathname(path, type)) {
      std::string base_path = base_url_string(base->path_string(), type);
      std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) path = base_path.substr(0, slash + 1) + path;
    }
    if (pattern) {
      result[C::kPathname] = path;
    } else if (!protocol || is_special_scheme(*protocol)) {
      QOS_TRY(assign(result[C::kPathname], canonicalize::pathname(path)));
    } else {
      QOS_TRY(assign(result[C::kPathname], canonicalize::opaque_pathname(path)));
    }
  }
  if (const auto& value = init[C::kSearch]) {
    std::string stripped = *value;
    if (!stripped.empty() && stripped.front() == '?') stripped.erase(0, 1);
    if (pattern) result[C::kSearch] = stripped;
    else QOS_TRY(assign(result[C::kSearch], canonicalize::search(stripped)));
  }
  if (const auto& value = init[C::kHash]) {
    std::string stripped = *value;
    if (!stripped.empty() && stripped.front() == '#') stripped.erase(0, 1);
    if (pattern) result[C::kHash] = stripped;
    else QOS_TRY(assign(result[C::kHash], canonicalize::hash(stripped)));
  }
  return success();
}

// Recognises a bracketed address also when the bracket is escaped or opens a group, as in
// `{[::1]}`, so that create can choose the matching encoder.
bool is_ipv6_hostname_pattern(std::string_view value) {
  if (value.size() < 2) return false;
  return value[0] == '[' || ((value[0] == '{' || value[0] == '\\') && value[1] == '[');
}

}  // namespace

// The names must stay in enum order, as the enum value is the index.
std::string_view url_component_name(UrlComponent component) {
  static constexpr std::array<std::string_view, kUrlComponentCount> kNames = {
      "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};
  return kNames[static_cast<std::size_t>(component)];
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInput& input,
                                      const std::optional<std::string>& base_url,
                                      UrlPatternOptions options) {
  QOS_TRY_ASSIGN(NameCodePoints names, NameCodePoints::create());
  UrlPatternInit init;
  if (const std::string* text = std::get_if<std::string>(&input)) {
    QOS_TRY_ASSIGN(init, parse_constructor_string(*text, names));
    // Pattern text has to get its protocol from somewhere, either itself or a base address. Parts
    // are not held to this: without a protocol they get the wildcard.
    if (!base_url && !init[C::kProtocol])
      return make_error("URL pattern \"" + *text + "\" names no protocol and has no base address");
    init.base_url = base_url;
  } else {
    if (base_url) return make_error("a URL pattern given by parts takes no separate base address");
    init = std::get<UrlPatternInit>(input);
  }

  UrlPatternInit processed;
  QOS_TRY(process_init(init, InitType::kPattern, processed));
  // From here on each slot holds a value, so the dereferences below need no check.
  for (UrlComponent c : kComponents)
    if (!processed[c]) processed[c] = "*";
  const std::string& protocol_text = *processed[C::kProtocol];
  // A literal default port is the same as no port: `https` with `443` becomes an empty port. The
  // comparison is on the pattern text, so a port written with pattern syntax is left as it is.
  if (is_special_scheme(protocol_text) && default_port(protocol_text) &&
      *processed[C::kPort] == std::to_string(*default_port(protocol_text)))
    processed[C::kPort] = "";

  using pattern::Options;
  // The caller's ignore_case reaches only the pathname, search and hash; the five components
  // before them are compiled without it.
  Options compile_options = pattern::default_options();
  compile_options.ignore_case = options.ignore_case;

  std::vector<UrlPatternComponent> components;
  // Appends to `components`, so the calls below must follow the enum order. An error is prefixed
  // with the component's name.
  auto add = [&](UrlComponent c, const pattern::EncodingCallback& encode,
                 const Options& component_options) -> Result<void> {
    auto compiled = compile_url_pattern_component(*processed[c], encode, component_options, names);
    if (!compiled)
      return make_error("invalid " + std::string(url_component_name(c)) +
                        " in URL pattern: " + compiled.error().message);
    components.push_back(std::move(compiled.value()));
    return success();
  };
  QOS_TRY(add(C::kProtocol, canonicalize::protocol, pattern::default_options()));
  QOS_TRY(add(C::kUsername, canonicalize::username, pattern::default_options()));
  QOS_TRY(add(C::kPassword, canonicalize::password, pattern::default_options()));
  if (is_ipv6_hostname_pattern(*processed[C::kHostname])) {
    QOS_TRY(add(C::kHostname, canonicalize::ipv6_hostname, pattern::hostname_options()));
  } else {
    QOS_TRY(add(
        C::kHostname, [](std::string_view v) { return canonicalize::hostname(v, std::nullopt); },
        pattern::hostname_options()));
  }
  QOS_TRY(add(
      C::kPort, [](std::string_view v) { return canonicalize::port(v, std::nullopt); },
      pattern::default_options()));
  // Entry 0 is the protocol compiled above. If it admits any special scheme, as the wildcard does,
  // the path is compiled as a hierarchical one; otherwise it is treated as opaque text.
  if (matches_special_scheme(components[0])) {
    Options path_options = pattern::pathname_options();
    path_options.ignore_case = options.ignore_case;
    QOS_TRY(add(C::kPathname, canonicalize::pathname, path_options));
  } else {
    QOS_TRY(add(C::kPathname, canonicalize::opaque_pathname, compile_options));
  }
  QOS_TRY(add(C::kSearch, canonicalize::search, compile_options));
  QOS_TRY(add(C::kHash, canonicalize::hash, compile_options));
  return UrlPattern(std::move(components));
}

// An address that cannot be parsed or canonicalised counts as no match, not as an error.
Result<std::optional<UrlPatternResult>> UrlPattern::exec(
    const UrlPatternInput& input, const std::optional<std::string>& base_url) const {
  std::array<std::string, kUrlComponentCount> values;
  if (const UrlPatternInit* init = std::get_if<UrlPatternInit>(&input)) {
    if (base_url) return make_error("an address given by parts takes no separate base address");
    UrlPatternInit processed;
    // Unspecified parts of an address are tested as empty text, unlike in a pattern, where they
    // become `*`. Presetting them also guarantees that each slot can be read after process_init.
    for (UrlComponent c : kComponents) processed[c] = "";
    if (!process_init(*init, InitType::kUrl, processed)) return std::optional<UrlPatternResult>();
    for (UrlComponent c : kComponents) values[static_cast<std::size_t>(c)] = *processed[c];
  } else {
    std::optional<Url> base;
    if (base_url) {
      auto parsed = parse_url(*base_url);
      if (!parsed) return std::optional<UrlPatternResult>();
      base = std::move(parsed.value());
    }
    auto url = parse_url(std::get<std::string>(input), base ? &*base : nullptr);
    if (!url) return std::optional<UrlPatternResult>();
    // Listed in enum order, because the loop below pairs each value with the compiled component at
    // the same index.
    values = {url->scheme,
              url->username,
              url->password,
              url->host.value_or(""),
              url->port_string(),
              url->path_string(),
              url->query.value_or(""),
              url->fragment.value_or("")};
  }

  UrlPatternResult result;
  // All eight components must match; the first that does not ends the test.
  for (std::size_t i = 0; i < kUrlComponentCount; ++i) {
    std::optional<Regex::Captures> captures = components_[i].regex.match(values[i]);
    if (!captures) return std::optional<UrlPatternResult>();
    UrlPatternComponentResult& component = result.components[i];
    component.input = values[i];
    // Capture 0 is the whole match and has no name, so capture `g` takes name `g - 1`. The loop
    // stops at the end of the shorter list.
    for (std::size_t g = 1; g < captures->size() && g - 1 < components_[i].group_names.size(); ++g)
      component.groups.emplace_back(components_[i].group_names[g - 1], (*captures)[g]);
  }
  return std::optional<UrlPatternResult>(std::move(result));
}

// Folds an error and a mismatch into false; exec is the one to call when the captures matter.
bool UrlPattern::test(std::string_view url) const {
  auto result = exec(std::string(url));
  return result.ok() && result.value().has_value();
}

}  // namespace qos::shell
