#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "shell/grants/url_pattern_component.h"

namespace qos::shell {

// The eight parts of an address that a URL pattern tests, in this order.
enum class UrlComponent {
  kProtocol,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash
};
inline constexpr std::size_t kUrlComponentCount = 8;
std::string_view url_component_name(UrlComponent component);

// A pattern or an address given part by part; absent parts are unspecified.
struct UrlPatternInit {
  std::array<std::optional<std::string>, kUrlComponentCount> components;
  std::optional<std::string> base_url;

  std::optional<std::string>& operator[](UrlComponent c) {
    return components[static_cast<std::size_t>(c)];
  }
  const std::optional<std::string>& operator[](UrlComponent c) const {
    return components[static_cast<std::size_t>(c)];
  }
};

// What a pattern is made from or tested against: an address (or pattern) text,
// or parts.
using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

struct UrlPatternOptions {
  bool ignore_case = false;
};

struct UrlPatternComponentResult {
  std::string input;
  // Group name to the captured text; absent when an optional group took no part.
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
  std::array<UrlPatternComponentResult, kUrlComponentCount> components;
  const UrlPatternComponentResult& operator[](UrlComponent c) const {
    return components[static_cast<std::size_t>(c)];
  }
};

// A pattern over addresses in the form of the web's URL Pattern standard.
// Everything is compiled up front, so matching cannot fail on the pattern.
class UrlPattern {
 public:
  static Result<UrlPattern> create(const UrlPatternInput& input,
                                   const std::optional<std::string>& base_url = std::nullopt,
                                   UrlPatternOptions options = {});

  // An error for input that can never be matched (parts together with a
  // base address); nullopt when the address does not match.
  Result<std::optional<UrlPatternResult>> exec(
      const UrlPatternInput& input,
      const std::optional<std::string>& base_url = std::nullopt) const;

  bool test(std::string_view url) const;

  // The canonical pattern text of one component.
  const std::string& component_pattern(UrlComponent component) const {
    return components_[static_cast<std::size_t>(component)].pattern;
  }

 private:
  explicit UrlPattern(std::vector<UrlPatternComponent> components)
      : components_(std::move(components)) {}

  std::vector<UrlPatternComponent> components_;
};

}  // namespace qos::shell
