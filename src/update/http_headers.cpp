/*
 * Checks request headers and finds or replaces them by name. check_headers applies the name and
 * value rules to each pair and stops at the first bad one; has_header and set_header share one
 * ASCII case-blind comparison. set_header checks nothing itself, so a list needs check_headers
 * before it is sent.
 */
#include "update/http_headers.h"

#include <algorithm>

namespace qos::update {
namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool same_name(std::string_view a, std::string_view b) {
  // Sizes come first: std::equal takes its length from `a` and would read past a shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

}  // namespace

Result<void> check_header_name(std::string_view name) {
  if (name.empty()) return make_error("invalid HTTP header name");
  for (unsigned char c : name) {
    if (!is_token_char(c)) return make_error("invalid HTTP header name");
  }
  return success();
}

Result<void> check_header_value(std::string_view value) {
  // As unsigned char, bytes from 0x80 up pass; as negative values they would fail the test below
  // 0x20.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return make_error("failed to parse header value");
  }
  return success();
}

Result<void> check_headers(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    QOS_TRY(check_header_name(name));
    QOS_TRY(check_header_value(value));
  }
  return success();
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return same_name(h.first, name); });
}

void set_header(HeaderList& headers, std::string name, std::string value) {
  auto first = std::find_if(headers.begin(), headers.end(),
                            [&](const auto& h) { return same_name(h.first, name); });
  if (first == headers.end()) {
    headers.emplace_back(std::move(name), std::move(value));
    return;
  }
  // The entry keeps its place and its own spelling of the name.
  first->second = std::move(value);
  // Starting after `first` keeps the name being compared in place while later entries shift.
  headers.erase(std::remove_if(std::next(first), headers.end(),
                               [&](const auto& h) { return same_name(h.first, first->first); }),
                headers.end());
}

}  // namespace qos::update
