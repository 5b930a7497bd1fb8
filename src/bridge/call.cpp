/*
 * Orders header names without regard to case, so maps keyed by them treat `Origin` and `origin` as
 * one.
 */
#include "bridge/call.h"

#include <algorithm>
#include <cctype>

namespace qos::bridge {

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  auto lower = [](char c) {
    // tolower is undefined for negative char values, hence the cast.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return lower(x) < lower(y); });
}

}  // namespace qos::bridge
