// Runs the public URL Pattern test data (tests/fixtures/urlpattern) as one
// table. Each entry builds a pattern, checks the canonical pattern texts it
// names, and matches its inputs against the expected groups.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "base/json.h"
#include "shell/grants/url_pattern.h"

namespace qos::shell {
namespace {

// Entries we knowingly do not pass, by index in the data file.
const std::map<std::size_t, std::string>& skipped_cases() {
  // The keys are zero-based positions in the data array, so adding or removing an entry in the
  // data file shifts the keys after it. The texts document the reason; the test looks up the index
  // alone.
  static const std::map<std::size_t, std::string> kSkipped = {
      {157,
       "port pattern \"80 \" with protocol http: the data treats the trailing space as "
       "ignorable and the port as the default one; we compare the text exactly, as the "
       "standard words it"},
      {222,
       "hostname pattern text \"example.com/foo\": the data wants an error, the address "
       "parser's host state ends the host at the slash and keeps \"example.com\""},
      {277,
       "percent sign in a hostname pattern: the data keeps it, our host parser refuses it "
       "as a forbidden domain character, as the current address standard does"},
      {286,
       "backslash in a hostname pattern: the data wants an error, the address parser's "
       "host state ends a special host at the backslash and keeps \"bad\""},
      {314,
       "optional group that can only match the empty string: the script regex flavour "
       "rejects the empty iteration and leaves the group unset, PCRE2 captures \"\""},
      {337,
       "set subtraction inside a character class ([[a-z]--a]) belongs to a newer regex "
       "flag; PCRE2 reads it as a plain class"},
      {338,
       "set intersection inside a character class ([\\d&&[0-1]]) belongs to a newer "
       "regex flag; PCRE2 reads it as a plain class"},
  };
  return kSkipped;
}

// The per-component loops below walk this list, so a component left out would go unchecked. The
// compiler would not complain either: a short initializer list fills the remaining slots with the
// zero value.
constexpr std::array<UrlComponent, kUrlComponentCount> kComponents = {
    UrlComponent::kProtocol, UrlComponent::kUsername, UrlComponent::kPassword,
    UrlComponent::kHostname, UrlComponent::kPort,     UrlComponent::kPathname,
    UrlComponent::kSearch,   UrlComponent::kHash};

// A JSON string becomes the string form of the input, an object becomes the per-component form.
// Components absent from the object are left unset, not set to "", since the two can mean
// different things to the pattern.
UrlPatternInput input_from_json(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  UrlPatternInit init;
  for (UrlComponent c : kComponents) {
    auto found = value.find(std::string(url_component_name(c)));
    if (found != value.end()) init[c] = found->get<std::string>();
  }
  // The base address is not a component, so the loop above does not pick it up.
  if (value.contains("baseURL")) init.base_url = value["baseURL"].get<std::string>();
  return init;
}

// Builds the pattern the way a page script calls the constructor:
// (input), (input, baseURL), (input, options) or (input, baseURL, options).
Result<UrlPattern> build_pattern(const Json& args) {
  // An entry with no arguments has no args[0] to read, so it has to leave before the last line.
  if (args.empty()) return UrlPattern::create(UrlPatternInit{});
  std::optional<std::string> base_url;
  UrlPatternOptions options;
  // With two arguments the type of the second decides: a string is the base address, anything else
  // is the options. With three, the second must be the base address; otherwise the error returned
  // here counts in run_entry as a refused pattern, which is what an entry expecting "error" wants.
  if (args.size() >= 2) {
    if (args[1].is_string()) base_url = args[1].get<std::string>();
    else if (args.size() == 3) return make_error("options in place of the base address");
    else options.ignore_case = args[1].value("ignoreCase", false);
  }
  if (args.size() == 3) options.ignore_case = args[2].value("ignoreCase", false);
  return UrlPattern::create(input_from_json(args[0]), base_url, options);
}

// A group that took no part in the match becomes null, while one that matched nothing becomes "".
// Merging the two would hide the difference that listed case 314 is about.
Json groups_json(const UrlPatternComponentResult& component) {
  Json groups = Json::object();
  for (const auto& [name, value] : component.groups)
    groups[name] = value ? Json(*value) : Json(nullptr);
  return groups;
}

// Tells apart two kinds of component missing from the expected match: one named here must report
// no groups at all, another must report group "0" as "".
bool exactly_empty(const Json& entry, UrlComponent c) {
  if (!entry.contains("exactly_empty_components")) return false;
  for (const Json& name : entry["exactly_empty_components"])
    if (name == url_component_name(c)) return true;
  return false;
}

// Returns the first difference from the expectations, or "" when the entry passes.
std::string run_entry(const Json& entry) {
  // The checks run from construction to canonical texts to matching, and the first difference ends
  // the entry, so a later mismatch shows up after the earlier one is gone.
  Result<UrlPattern> pattern = build_pattern(entry["pattern"]);
  // The conditional yields a value, so the reference keeps a copy alive until the function
  // returns. A missing key gives null, which is neither "error" nor an object and so skips both
  // checks below.
  const Json& expected_obj = entry.contains("expected_obj") ? entry["expected_obj"] : Json();
  if (expected_obj == "error") return pattern ? "pattern was accepted, expected an error" : "";
  if (!pattern) return "pattern refused: " + pattern.error().message;

  if (expected_obj.is_object()) {
    for (UrlComponent c : kComponents) {
      std::string name(url_component_name(c));
      if (expected_obj.contains(name) && pattern->component_pattern(c) != expected_obj[name])
        return name + " pattern is \"" + pattern->component_pattern(c) + "\", expected " +
               expected_obj[name].dump();
    }
  }

  const Json& expected = entry.contains("expected_match") ? entry["expected_match"] : Json();
  if (!entry.contains("inputs")) {
    // Without inputs, the expected inputs are the canonical pattern texts.
    if (expected.is_object()) {
      // A key that is not a component name matches nothing in the inner loop and is passed over.
      for (auto& [name, value] : expected.items()) {
        for (UrlComponent c : kComponents)
          if (url_component_name(c) == name && pattern->component_pattern(c) != value["input"])
            return name + " pattern is \"" + pattern->component_pattern(c) + "\", expected " +
                   value["input"].dump();
      }
    }
    return "";
  }

  const Json& inputs = entry["inputs"];
  // An empty input list is different from a missing one: it still runs a match, with no component
  // set.
  UrlPatternInput input =
      inputs.empty() ? UrlPatternInput(UrlPatternInit{}) : input_from_json(inputs[0]);
  std::optional<std::string> base_url;
  if (inputs.size() >= 2) base_url = inputs[1].get<std::string>();
  auto result = pattern->exec(input, base_url);
  // The result has two layers: the outer one says whether the input could be read, the inner one
  // whether it matched. The order of these lines follows that, because the inner layer exists only
  // once the outer one succeeded. A missing expected_match is null here and so means no match.
  if (expected == "error") return result ? "input was accepted, expected an error" : "";
  if (!result) return "input refused: " + result.error().message;
  if (expected.is_null()) return result.value() ? "matched, expected no match" : "";
  if (!result.value()) return "no match, expected a match";

  for (UrlComponent c : kComponents) {
    std::string name(url_component_name(c));
    const UrlPatternComponentResult& actual = (*result.value())[c];
    // Defaults for a component the entry does not mention: empty input and, unless it is listed as
    // exactly empty, groups equal to {"0": ""}.
    Json want_input = "";
    Json want_groups = Json::object();
    if (expected.contains(name)) {
      want_input = expected[name]["input"];
      want_groups = expected[name]["groups"];
    } else if (!exactly_empty(entry, c)) {
      want_groups["0"] = "";
    }
    if (actual.input != want_input)
      return name + " input is \"" + actual.input + "\", expected " + want_input.dump();
    if (groups_json(actual) != want_groups)
      return name + " groups are " + groups_json(actual).dump() + ", expected " +
             want_groups.dump();
  }
  return "";
}

TEST(UrlPatternDataTest, PassesTheStandardsTestDataExceptListedCases) {
  std::ifstream file(QOS_TEST_FIXTURES "/urlpattern/urlpatterntestdata.json");
  ASSERT_TRUE(file) << "missing test data";
  std::stringstream text;
  text << file.rdbuf();
  auto data = parse_json(text.str());
  ASSERT_TRUE(data.ok());
  ASSERT_TRUE(data->is_array());
  // A cut-down data file would otherwise pass with hardly anything checked.
  ASSERT_GT(data->size(), 300u);

  std::size_t passed = 0;
  for (std::size_t i = 0; i < data->size(); ++i) {
    const Json& entry = (*data)[i];
    // Listed entries are run as well, since the skip check needs to know whether they still fail.
    const std::string failure = run_entry(entry);
    auto skip = skipped_cases().find(i);
    if (skip != skipped_cases().end()) {
      // A listed case that passes again must leave the list, so it stays true.
      EXPECT_FALSE(failure.empty()) << "case " << i << " passes now; remove it from the skip list";
      continue;
    }
    EXPECT_TRUE(failure.empty()) << "case " << i << " " << entry["pattern"].dump() << ": "
                                 << failure;
    if (failure.empty()) ++passed;
  }
  // Listed entries stay in the total but are not counted as passed, so this bounds the length of
  // the skip list: of 400 entries, 7 listed ones leave 393 / 400, about 0.98, while 41 would fall
  // below 0.9.
  const double rate = static_cast<double>(passed) / static_cast<double>(data->size());
  EXPECT_GE(rate, 0.9) << passed << " of " << data->size() << " cases pass";
}

}  // namespace
}  // namespace qos::shell
