/*
 * Checks how updater settings are read from a JSON value, including which endpoint addresses are
 * accepted. Each test calls UpdaterSettings::from_json and looks at either the resulting fields or
 * the exact error text. Endpoint checking depends on another field of the same object: unless the
 * insecure transport flag is set, one non-https endpoint rejects the settings as a whole.
 */
#include "update/updater_settings.h"

#include <gtest/gtest.h>

namespace qos::update {
namespace {

// Compared in full, so any change to the wording of this error has to be made here too.
constexpr const char* kHttpsRule =
    "The configured updater endpoint must use a secure protocol like `https`.";

// The three dangerous flags are absent from the input and must come out false. The `windows`
// object keeps its original key, `installMode`.
TEST(UpdaterSettings, ReadsTheShellsValue) {
  auto settings = UpdaterSettings::from_json(Json::parse(R"({
      "endpoints": ["https://panel.example.com/downloads/latest.json"],
      "pubkey": "a2V5", "windows": {"installMode": "passive"}})"));
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  EXPECT_EQ(settings->endpoints,
            std::vector<std::string>{"https://panel.example.com/downloads/latest.json"});
  EXPECT_EQ(settings->pubkey, "a2V5");
  EXPECT_EQ(settings->windows["installMode"], "passive");
  EXPECT_FALSE(settings->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(settings->dangerous_accept_invalid_certs);
  EXPECT_FALSE(settings->dangerous_accept_invalid_hostnames);
}

// The http endpoint is accepted only because the transport flag is set in the same object.
TEST(UpdaterSettings, ReadsTheDangerousFlags) {
  auto settings = UpdaterSettings::from_json(Json::parse(R"({
      "endpoints": ["http://127.0.0.1:8080/latest.json"], "pubkey": "k",
      "dangerousInsecureTransportProtocol": true, "dangerousAcceptInvalidCerts": true,
      "dangerousAcceptInvalidHostnames": true})"));
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  EXPECT_TRUE(settings->dangerous_insecure_transport_protocol);
  EXPECT_TRUE(settings->dangerous_accept_invalid_certs);
  EXPECT_TRUE(settings->dangerous_accept_invalid_hostnames);
}

struct EndpointCase {
  const char* endpoints;  // JSON array
  const char* failure;    // nullptr when accepted
};

TEST(UpdaterSettings, HttpsRuleTable) {
  // An empty list is accepted, and so are placeholders in double braces, which are still
  // unexpanded at this stage. The scheme is compared as a whole and without regard to case:
  // `HTTPS` passes, while `httpss` fails despite starting with https. Text that is not an absolute
  // url gets the parser's error instead of the https rule.
  const EndpointCase cases[] = {
      {R"(["https://a.example/latest.json"])", nullptr},
      {R"(["HTTPS://a.example/latest.json"])", nullptr},
      {R"(["https://a.example/{{target}}/{{arch}}?v={{current_version}}"])", nullptr},
      {R"([])", nullptr},
      {R"(["http://a.example/latest.json"])", kHttpsRule},
      {R"(["https://a.example/x", "http://b.example/y"])", kHttpsRule},
      {R"(["httpss://a.example/x"])", kHttpsRule},
      {R"(["file:///etc/latest.json"])", kHttpsRule},
      {R"(["not a url"])", "relative address without a base"},
      {R"([5])", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    Json value = {{"endpoints", Json::parse(c.endpoints)}, {"pubkey", "k"}};
    auto settings = UpdaterSettings::from_json(value);
    if (!c.failure) {
      EXPECT_TRUE(settings.ok()) << c.endpoints << ": " << settings.error().message;
    } else {
      ASSERT_FALSE(settings.ok()) << c.endpoints;
      EXPECT_EQ(settings.error().message, c.failure) << c.endpoints;
    }
  }
}

TEST(UpdaterSettings, InsecureFlagAdmitsOtherSchemes) {
  // The inner braces have to produce an array of one string, because a bare string for `endpoints`
  // is refused.
  Json value = {{"endpoints", {"http://127.0.0.1/x"}},
                {"pubkey", "k"},
                {"dangerousInsecureTransportProtocol", true}};
  EXPECT_TRUE(UpdaterSettings::from_json(value).ok());
}

TEST(UpdaterSettings, MalformedValues) {
  // The row with the flag given as "yes" has no `endpoints`, yet the error reported is the flag's
  // wrong type.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"endpoints": []})", "missing field `pubkey`"},
      {R"({"endpoints": "https://a.example/", "pubkey": "k"})",
       "invalid type: string \"https://a.example/\", expected a sequence"},
      {R"({"pubkey": "k", "dangerousAcceptInvalidCerts": "yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"("updater")", "invalid type: string \"updater\", expected struct UpdaterSettings"},
  };
  for (const auto& [json, failure] : cases) {
    auto settings = UpdaterSettings::from_json(Json::parse(json));
    ASSERT_FALSE(settings.ok()) << json;
    EXPECT_EQ(settings.error().message, failure) << json;
  }
}

}  // namespace
}  // namespace qos::update
