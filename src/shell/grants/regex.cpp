/*
 * Wraps PCRE2: compile turns a pattern into reference-counted code, and match runs that code over
 * a subject with match data made for that one call. A pattern that does not compile comes back as
 * an error with the library's message, while a failed match is just an absent result.
 */
#include "shell/grants/regex.h"

// Has to precede the include, since the header uses the width to map its generic names to the
// 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace qos::shell {

Result<Regex> Regex::compile(std::string_view pattern, bool ignore_case) {
  // The empty negated class `[^]` matches any character in the script flavour;
  // `\u{...}` and unset back-references behave as they do there too.
  uint32_t options = PCRE2_UTF | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_ALT_BSUX |
                     PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY;
  if (ignore_case) options |= PCRE2_CASELESS;
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (!context) return make_error("out of memory compiling a regular expression");
  pcre2_set_compile_extra_options(context, PCRE2_EXTRA_ALT_BSUX);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &error_code, &error_offset, context);
  // Freed before the error check, so success and failure both release it.
  pcre2_compile_context_free(context);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error_code, message, sizeof message);
    return make_error("invalid regular expression /" + std::string(pattern) +
                      "/: " + reinterpret_cast<const char*>(message));
  }
  return Regex(std::shared_ptr<const pcre2_code>(
      code, [](const pcre2_code* c) { pcre2_code_free(const_cast<pcre2_code*>(c)); }));
}

std::optional<Regex::Captures> Regex::match(std::string_view subject) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code_.get(), nullptr), &pcre2_match_data_free);
  if (!data) return std::nullopt;
  int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                       0, data.get(), nullptr);
  if (rc < 0) return std::nullopt;  // no match, or a subject that is not UTF-8
  // The loop runs to the pattern's group count, not to `rc`, which stops after the last group that
  // matched. For `(a)|(b)` on "a", `rc` is 2, yet three entries are returned and the last is
  // absent.
  uint32_t groups = 0;
  pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  Captures captures;
  for (uint32_t i = 0; i <= groups; ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) captures.emplace_back();
    else
      captures.emplace_back(
          std::string(subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i])));
  }
  return captures;
}

}  // namespace qos::shell
