#pragma once

#include <string>
#include <vector>

namespace qos::shell {

// The languages the panel's text fields are spell-checked in: the user's
// locale names, most preferred first, as the C library lists them
// ("es_ES.UTF-8", "es_ES", "es", "C"), turned into dictionary names
// ("es_ES") and kept to those in `installed`. A bare language ("es") whose
// region is not given takes its own-country dictionary ("es_ES"), else the
// first of that language. No duplicates; order of preference kept.
std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names,
                                            const std::vector<std::string>& installed);

}  // namespace qos::shell
