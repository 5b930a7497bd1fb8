/*
 * Checks how an update manifest is read from JSON and how one package is then chosen from it for a
 * given platform. JSON goes through UpdateManifest::from_json, which yields either a manifest or
 * an error whose message is compared with the expected text. A manifest that passes is handed to
 * select_package with a PlatformQuery, and the resulting url or failure text is checked. Two
 * shapes are covered: one package at the top level, or a `platforms` object with an entry per key.
 * The https rule shows up only at selection, so a manifest listing http addresses still has to
 * parse.
 */
#include "update/update_manifest.h"

#include <gtest/gtest.h>

namespace qos::update {
namespace {

// Text that is not JSON marks the test as failed but does not stop it, because EXPECT_TRUE carries
// on. The fallback to a default Json() keeps the failed result from being dereferenced, so the
// caller still gets a Result to inspect.
Result<UpdateManifest> read(const char* text) {
  auto json = parse_json(text);
  EXPECT_TRUE(json.ok()) << text;
  return UpdateManifest::from_json(json.ok() ? *json : Json());
}

// The leading `v` is dropped from the version, and the unknown key `extra` does not cause a
// rejection. The date has to survive a round trip with its half second and its +02:00 offset
// intact, not converted to UTC.
TEST(UpdateManifest, ReadsSinglePackageShape) {
  auto manifest =
      read(R"({"version": "v0.6.0", "notes": "Fixes", "pub_date": "2024-05-01T10:20:30.5+02:00",
                           "url": "https://example.com/p.tar.gz", "signature": "c2ln", "extra": [1]})");
  ASSERT_TRUE(manifest.ok()) << manifest.error().message;
  EXPECT_EQ(manifest->version.to_string(), "0.6.0");
  EXPECT_EQ(manifest->notes, "Fixes");
  ASSERT_TRUE(manifest->pub_date.has_value());
  EXPECT_EQ(manifest->pub_date->format().value(), "2024-05-01T10:20:30.5+02:00");
  EXPECT_FALSE(manifest->platforms.has_value());
  ASSERT_TRUE(manifest->package.has_value());
  EXPECT_EQ(manifest->package->url, "https://example.com/p.tar.gz");
  EXPECT_EQ(manifest->package->signature, "c2ln");
}

// Here `name` supplies the version in place of `version`, and null for `notes` or `pub_date` reads
// as absent. Once a `platforms` object is present, the valid top-level url and signature are not
// kept as a package. The unknown `size` inside an entry is tolerated, just like unknown keys at
// the top level.
TEST(UpdateManifest, ReadsPerPlatformShapeAndIgnoresTopLevelPackage) {
  auto manifest = read(R"({"name": "0.6.0", "notes": null, "pub_date": null,
                           "url": "https://example.com/top.tar.gz", "signature": "top",
                           "platforms": {"darwin-x86_64": {"url": "https://example.com/d.tar.gz", "signature": "d",
                                                           "size": 3},
                                         "linux-x86_64": {"url": "https://example.com/l.tar.gz", "signature": "l"}}})");
  ASSERT_TRUE(manifest.ok()) << manifest.error().message;
  EXPECT_FALSE(manifest->notes.has_value());
  EXPECT_FALSE(manifest->pub_date.has_value());
  EXPECT_FALSE(manifest->package.has_value());
  ASSERT_TRUE(manifest->platforms.has_value());
  EXPECT_EQ(manifest->platforms->size(), 2u);
  EXPECT_EQ(manifest->platforms->at("linux-x86_64").url, "https://example.com/l.tar.gz");
}

// An explicit null counts as if the key were absent, so the top-level url and signature become the
// package. An empty object is different: it does not turn into null, and a wrong type such as an
// array is refused in the rejection table.
TEST(UpdateManifest, NullPlatformsMeansSinglePackageShape) {
  auto manifest = read(
      R"({"version": "1.0.0", "platforms": null, "url": "https://e.com/p", "signature": "s"})");
  ASSERT_TRUE(manifest.ok()) << manifest.error().message;
  EXPECT_FALSE(manifest->platforms.has_value());
  EXPECT_EQ(manifest->package->url, "https://e.com/p");
}

// Repeated lowercase prefixes are all removed, so `vv1.2.0` gives 1.2.0, while the pre-release and
// build parts in `1.2.0-rc.1+b7` stay as written. A capital `V` is not stripped, so what remains
// is no valid version and the whole manifest is refused.
TEST(UpdateManifest, VersionPrefixStripping) {
  const std::pair<const char*, const char*> cases[] = {
      {"v1.2.0", "1.2.0"}, {"vv1.2.0", "1.2.0"}, {"1.2.0-rc.1+b7", "1.2.0-rc.1+b7"}};
  for (const auto& [given, expected] : cases) {
    Json value = {{"version", given}, {"url", "https://e.com/p"}, {"signature", "s"}};
    auto manifest = UpdateManifest::from_json(value);
    ASSERT_TRUE(manifest.ok()) << given;
    EXPECT_EQ(manifest->version.to_string(), expected);
  }
  Json upper = {{"version", "V1.2.0"}, {"url", "https://e.com/p"}, {"signature", "s"}};
  EXPECT_FALSE(UpdateManifest::from_json(upper).ok());
}

// One malformed manifest and the error it must produce. Because a final '*' marks a prefix, a
// message that really ends in that character cannot be matched exactly here.
struct RejectCase {
  const char* json;
  const char* message;  // exact text, or a prefix when it ends in '*'
};

TEST(UpdateManifest, RejectionTexts) {
  // Several rows fix the order of checks and not just the wording: with both url and signature
  // missing, it is the url that is reported. Entries under `platforms` are checked even when the
  // top-level package is complete, and a malformed top-level url or signature is refused even
  // beside an empty `platforms` object. The date 2024-02-30 is well formed but names a day that
  // February lacks, so it gets a range error and not a syntax error.
  const RejectCase cases[] = {
      {R"({"url": "https://e.com/p", "signature": "s"})", "missing field `version`"},
      {R"({"version": "1.0.0", "name": "1.0.0", "url": "https://e.com/p", "signature": "s"})",
       "duplicate field `version`"},
      {R"({"version": 1, "url": "https://e.com/p", "signature": "s"})",
       "invalid type: integer `1`, expected a string"},
      {R"({"version": "0.6", "url": "https://e.com/p", "signature": "s"})",
       "unexpected end of input while parsing patch version number"},
      {R"({"version": "1.0.0", "signature": "s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version": "1.0.0", "url": null, "signature": "s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version": "1.0.0", "url": "https://e.com/p"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "1.0.0"})", "the `url` field was not set on the updater response"},
      {R"({"version": "1.0.0", "url": "not a url", "signature": "s"})",
       "relative address without a base"},
      {R"({"version": "1.0.0", "url": "https://e.com/p", "signature": 5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"version": "1.0.0", "pub_date": "2024-05-01", "url": "https://e.com/p", "signature": "s"})",
       "invalid value for `pub_date`: *"},
      {R"({"version": "1.0.0", "pub_date": "2024-02-30T00:00:00Z", "url": "https://e.com/p", "signature": "s"})",
       "invalid value for `pub_date`: the 'day' component is out of range"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://e.com/l"}},
           "url": "https://e.com/p", "signature": "s"})",
       "missing field `signature`"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
       "missing field `url`"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "/relative", "signature": "s"}}})",
       "relative address without a base"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": "x"}})", "invalid type: *"},
      {R"({"version": "1.0.0", "platforms": [], "url": "https://e.com/p", "signature": "s"})",
       "invalid type: *"},
      {R"({"version": "1.0.0", "platforms": {}, "url": "ftp bad"})",
       "relative address without a base"},
      {R"({"version": "1.0.0", "platforms": {}, "signature": 7})", "invalid type: *"},
      {R"([1, 2])", "invalid type: *"},
  };
  for (const auto& c : cases) {
    auto manifest = read(c.json);
    // An input that is wrongly accepted ends the test here, since error() below is meaningful only
    // for a failed result. Later rows are then not run.
    ASSERT_FALSE(manifest.ok()) << c.json;
    const std::string expected = c.message;
    // For `invalid type: *` the last character is cut off and the actual message need only begin
    // with `invalid type: `. Rows use this where the rest of the text is not pinned down.
    if (expected.ends_with('*')) {
      EXPECT_TRUE(manifest.error().message.starts_with(expected.substr(0, expected.size() - 1)))
          << c.json << " gave " << manifest.error().message;
    } else {
      EXPECT_EQ(manifest.error().message, expected) << c.json;
    }
  }
}

// Exactly one of `chosen` and `failure` is set in each row, and `chosen` decides which branch of
// the loop runs.
struct SelectCase {
  const char* platforms;  // JSON object of keys to package names
  PlatformQuery query;
  const char* chosen;  // url path of the chosen entry, or nullptr for failure
  const char* failure;
};

// With the last field false, the lookup tries target-arch-installer first and then target-arch:
// `darwin-x86_64-app`, then `darwin-x86_64`. The universal query has it true and uses its target
// alone as the key, so it fails even though both darwin keys are present. Keys must match exactly;
// a capital letter or a trailing space makes an entry invisible.
TEST(PlatformSelection, Table) {
  const PlatformQuery darwin{"darwin", "x86_64", "app", false};
  const PlatformQuery on_linux{"linux", "x86_64", "app", false};
  const PlatformQuery universal{"darwin-universal", "x86_64", "app", true};
  const SelectCase cases[] = {
      {R"({"darwin-x86_64-app": "a", "darwin-x86_64": "b"})", darwin, "a", nullptr},
      {R"({"darwin-x86_64": "b"})", darwin, "b", nullptr},
      {R"({"darwin-aarch64": "c"})", darwin, nullptr,
       "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were found in "
       "the response "
       "`platforms` object"},
      {R"({"Darwin-x86_64": "b", "darwin-x86_64 ": "c"})", darwin, nullptr,
       "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were found in "
       "the response "
       "`platforms` object"},
      {R"({"linux-x86_64": "l", "darwin-x86_64": "d"})", on_linux, "l", nullptr},
      {R"({"darwin-universal": "u", "darwin-x86_64-app": "a"})", universal, "u", nullptr},
      {R"({"darwin-x86_64-app": "a", "darwin-x86_64": "b"})", universal, nullptr,
       "the platform `darwin-universal` was not found in the response `platforms` object"},
  };
  for (const auto& c : cases) {
    Json manifest_json = {{"version", "1.0.0"}, {"platforms", Json::object()}};
    // Kept in a named variable because items() refers to the object it iterates over, which must
    // stay alive for the whole loop.
    const Json keys = Json::parse(c.platforms);
    for (const auto& [key, name] : keys.items()) {
      manifest_json["platforms"][key] = {{"url", "https://e.com/" + name.get<std::string>()},
                                         {"signature", "s"}};
    }
    auto manifest = UpdateManifest::from_json(manifest_json);
    ASSERT_TRUE(manifest.ok()) << manifest.error().message;
    auto chosen = select_package(*manifest, c.query);
    if (c.chosen) {
      ASSERT_TRUE(chosen.ok()) << c.platforms << ": " << chosen.error().message;
      EXPECT_EQ(chosen->url, std::string("https://e.com/") + c.chosen) << c.platforms;
    } else {
      // A row without `chosen` must provide `failure`, because the pointer is compared as text on
      // the next line.
      ASSERT_FALSE(chosen.ok()) << c.platforms;
      EXPECT_EQ(chosen.error().message, c.failure);
    }
  }
}

// Without a `platforms` object there is no key to look up, so even a target named `anything`
// receives the top-level package.
TEST(PlatformSelection, SinglePackageServesEveryTarget) {
  auto manifest = read(R"({"version": "1.0.0", "url": "https://e.com/all", "signature": "s"})");
  ASSERT_TRUE(manifest.ok());
  for (const PlatformQuery& query : {PlatformQuery{"darwin", "x86_64", "app", false},
                                     PlatformQuery{"anything", "x86_64", "app", true}}) {
    auto chosen = select_package(*manifest, query);
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ(chosen->url, "https://e.com/all");
  }
}

// The chosen address must be https unless plain transport is allowed; what
// other platforms list is not this machine's business.
TEST(PlatformSelection, ChosenPackageAddressMustBeHttps) {
  // Owns the refusal text that the rows below point into through c_str(), so it has to outlive the
  // table and stay unmodified.
  const std::string refused = std::string(kInsecurePackageUrl);
  struct Case {
    const char* name;
    const char* manifest;
    bool insecure_allowed;
    const char* outcome;  // the chosen url, or the failure text
  } cases[] = {
      {"single package over http",
       R"({"version": "1.0.0", "url": "http://e.com/p", "signature": "s"})", false,
       refused.c_str()},
      {"single package, scheme in capitals",
       R"({"version": "1.0.0", "url": "HTTP://e.com/p", "signature": "s"})", false,
       refused.c_str()},
      {"single package over https",
       R"({"version": "1.0.0", "url": "https://e.com/p", "signature": "s"})", false,
       "https://e.com/p"},
      {"single package, scheme https in capitals",
       R"({"version": "1.0.0", "url": "HTTPS://e.com/p", "signature": "s"})", false,
       "https://e.com/p"},
      {"single package over ftp",
       R"({"version": "1.0.0", "url": "ftp://e.com/p", "signature": "s"})", false, refused.c_str()},
      {"single package over http, insecure transport allowed",
       R"({"version": "1.0.0", "url": "http://e.com/p", "signature": "s"})", true,
       "http://e.com/p"},
      {"chosen entry over http",
       R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "http://e.com/l", "signature": "s"}}})",
       false, refused.c_str()},
      {"first key over http even when the fallback is https",
       R"({"version": "1.0.0", "platforms": {"linux-x86_64-deb": {"url": "http://e.com/d", "signature": "s"},
           "linux-x86_64": {"url": "https://e.com/l", "signature": "s"}}})",
       false, refused.c_str()},
      {"another platform over http is not judged",
       R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://e.com/l", "signature": "s"},
           "darwin-x86_64": {"url": "http://e.com/d", "signature": "s"}}})",
       false, "https://e.com/l"},
      {"http top level beside platforms is not the chosen address",
       R"({"version": "1.0.0", "url": "http://e.com/top", "signature": "t",
           "platforms": {"linux-x86_64": {"url": "https://e.com/l", "signature": "s"}}})",
       false, "https://e.com/l"},
      {"chosen entry over http, insecure transport allowed",
       R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "http://e.com/l", "signature": "s"}}})",
       true, "http://e.com/l"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = read(c.manifest);
    ASSERT_TRUE(manifest.ok()) << manifest.error().message;
    // This query tries `linux-x86_64-deb` and then `linux-x86_64`, which is why the rows use those
    // two keys.
    PlatformQuery query{"linux", "x86_64", "deb", false};
    query.insecure_transport_allowed = c.insecure_allowed;
    auto chosen = select_package(*manifest, query);
    // One comparison serves both outcomes: if an address that should be refused is accepted, its
    // url is compared with the refusal text and the mismatch shows it.
    EXPECT_EQ(chosen.ok() ? chosen->url : chosen.error().message, c.outcome);
  }
}

}  // namespace
}  // namespace qos::update
