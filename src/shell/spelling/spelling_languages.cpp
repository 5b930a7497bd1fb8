/*
 * Reduces each locale name to a dictionary name and looks it up in a sorted copy of the installed
 * list, in one pass that keeps the caller's order. An exact match wins; a bare language may fall
 * back to a regional dictionary, while a locale that names its region does not. Locales that do
 * not parse or have no dictionary are skipped, so the result can be empty.
 */
#include "shell/spelling/spelling_languages.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace qos::shell {
namespace {

bool all_of_size(const std::string& text, size_t min, size_t max, bool letters_only) {
  if (text.size() < min || text.size() > max) return false;
  // Taken as unsigned char because the cctype functions are undefined for negative values.
  return std::all_of(text.begin(), text.end(), [&](unsigned char c) {
    return letters_only ? std::isalpha(c) != 0 : std::isalnum(c) != 0;
  });
}

// "es_ES.UTF-8@euro" -> "es_ES"; nothing for "C", "POSIX" or anything that
// is not a language code with an optional region.
std::optional<std::string> dictionary_name(const std::string& locale) {
  std::string name = locale.substr(0, locale.find_first_of(".@"));
  std::replace(name.begin(), name.end(), '-', '_');
  size_t cut = name.find('_');
  std::string language = name.substr(0, cut);
  // The length bounds alone turn away "C" (too short) and "POSIX" (too long).
  if (!all_of_size(language, 2, 3, true)) return std::nullopt;
  std::transform(language.begin(), language.end(), language.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Must come before cut + 1: npos + 1 wraps to 0, and the language would be read again as its own
  // region.
  if (cut == std::string::npos) return language;
  std::string region = name.substr(cut + 1);
  // Digits pass too, so "es_419" keeps its region.
  if (!all_of_size(region, 2, 3, false)) return std::nullopt;
  std::transform(region.begin(), region.end(), region.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return language + "_" + region;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string language_of(const std::string& name) { return name.substr(0, name.find('_')); }

}  // namespace

std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names,
                                            const std::vector<std::string>& installed) {
  std::vector<std::string> sorted = installed;
  // Makes the last fallback below independent of the order `installed` came in.
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> chosen;
  for (const std::string& locale : locale_names) {
    std::optional<std::string> name = dictionary_name(locale);
    if (!name) continue;
    if (contains(sorted, *name)) {
      if (!contains(chosen, *name)) chosen.push_back(*name);
      continue;
    }
    // A missing "pt_BR" is not replaced by "pt_PT"; only a bare "pt" in the list can bring that
    // in.
    if (name->find('_') != std::string::npos) continue;
    // A bare language already served by a regional dictionary needs no other.
    if (std::any_of(chosen.begin(), chosen.end(),
                    [&](const std::string& c) { return language_of(c) == *name; }))
      continue;
    std::string upper = *name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // "de" gives "de_DE"; "en" gives "en_EN", and when that is not installed the first English
    // dictionary in sorted order is taken.
    std::string own_country = *name + "_" + upper;
    if (contains(sorted, own_country)) {
      chosen.push_back(own_country);
      continue;
    }
    auto first = std::find_if(sorted.begin(), sorted.end(),
                              [&](const std::string& d) { return language_of(d) == *name; });
    if (first != sorted.end()) chosen.push_back(*first);
  }
  return chosen;
}

}  // namespace qos::shell
