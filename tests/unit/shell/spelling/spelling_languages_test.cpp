/*
 * Checks how a user's locale names are matched against the installed dictionaries to choose the
 * spelling languages. One table of locale lists runs against the same installed set and compares
 * the whole result, so order and duplicates count as well as membership. The last test swaps in an
 * empty installed set.
 */
#include "shell/spelling/spelling_languages.h"

#include <gtest/gtest.h>

namespace qos::shell {
namespace {

using Names = std::vector<std::string>;

// What the English and Spanish dictionary packages install.
const Names kInstalled = {"es_MX", "en_US", "es_AR", "es_ES", "es_US"};

struct Case {
  const char* what;
  Names locale_names;
  Names expected;
};

TEST(SpellingLanguages, FollowTheUsersLocalesWithInstalledDictionaries) {
  const Case cases[] = {
      {"Spanish of Spain, as the C library lists it",
       {"es_ES.UTF-8", "es_ES", "es.UTF-8", "es", "C"},
       {"es_ES"}},
      {"Mexican Spanish first, then English",
       {"es_MX.UTF-8", "es_MX", "es", "en_US", "en", "C"},
       {"es_MX", "en_US"}},
      {"a bare language takes its own country's dictionary", {"es", "C"}, {"es_ES"}},
      {"a bare language without one takes the first of its dictionaries", {"en", "C"}, {"en_US"}},
      {"a region without a dictionary falls back through its bare language",
       {"es_CL.UTF-8", "es_CL", "es", "C"},
       {"es_ES"}},
      {"a language without any dictionary is left out", {"de_DE.UTF-8", "de_DE", "de", "C"}, {}},
      {"only C", {"C"}, {}},
      {"POSIX and empty names", {"POSIX", "", "."}, {}},
      {"modifier and odd case", {"ES_es@euro", "en-us"}, {"es_ES", "en_US"}},
      {"each dictionary once", {"en_US.UTF-8", "en_US", "en_US.utf8", "en"}, {"en_US"}},
      {"names that are no language codes", {"../../etc", "e", "english", "es_E$", "es_ES/x"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spelling_languages(c.locale_names, kInstalled), c.expected) << c.what;
  }
}

TEST(SpellingLanguages, NothingInstalledMeansNoLanguages) {
  EXPECT_TRUE(spelling_languages({"en_US.UTF-8", "en_US", "en", "C"}, {}).empty());
}

}  // namespace
}  // namespace qos::shell
