/*
 * Checks the updater's search for a new version, from the endpoint address to the update that is
 * handed on for download. Most tests start a loopback server with canned answers, run one check
 * through run_check and compare the result, and often the recorded requests as well. Others call
 * the address and version encoding directly. The shared helpers describe a fixed macOS build at
 * version 0.5.0, so the expected addresses, platform keys and decisions do not depend on the
 * machine that runs the tests.
 */
#include "update/update_checker.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "unit/update/loopback_http_server.h"
#include "update/update_manifest.h"

namespace qos::update {
namespace {

using testing::CannedResponse;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;

// Newer than the 0.5.0 that run_check assumes, so reading this manifest yields an update.
constexpr const char* kGoodSingle =
    R"({"version": "0.5.1", "url": "https://e.com/single.tar.gz", "signature": "sig-single"})";

// With this environment a manifest is searched for "darwin-x86_64-app" first and then for
// "darwin-x86_64".
CheckEnvironment darwin_app() {
  return CheckEnvironment{
      .platform = BuildPlatform{"darwin", "x86_64"},
      .package_kind = PackageKind::kApp,
      .bundle_path = "/Applications/Quintara OS.app",
      .extra_trusted_pem = "",
      .limits = {},
  };
}

// The test servers speak plain HTTP, so by default the deployment allows it.
UpdaterSettings settings_for(std::vector<std::string> endpoints, bool insecure_transport = true) {
  UpdaterSettings settings;
  settings.endpoints = std::move(endpoints);
  // Not a real key: the check passes it on to the update without needing it to be valid.
  settings.pubkey = "the-pubkey";
  settings.dangerous_insecure_transport_protocol = insecure_transport;
  return settings;
}

CheckOptions quick_options() {
  CheckOptions options;
  // Long enough for a loopback answer; the test of the time limit sets a shorter one.
  options.timeout = std::chrono::milliseconds(5000);
  options.no_proxy = true;
  return options;
}

Result<std::optional<AvailableUpdate>> run_check(const std::vector<std::string>& endpoints,
                                                 CheckOptions options = quick_options(),
                                                 std::string_view current = "0.5.0",
                                                 CheckEnvironment environment = darwin_app(),
                                                 bool insecure_transport = true) {
  auto checker = UpdateChecker::create(settings_for(endpoints, insecure_transport), current,
                                       std::move(options), std::move(environment));
  // A refusal by create() comes back in the same form as a failed check, so callers see one Result
  // for both steps.
  if (!checker) return std::move(checker).error();
  return checker->check();
}

// Serves each path from a table; a path not in it answers 404.
class Endpoints {
 public:
  // The handler reads routes_ through `this`. routes_ is declared before server_, so it exists
  // before the server starts and outlives it, and the object must stay where it was built.
  explicit Endpoints(std::map<std::string, CannedResponse> routes)
      : routes_(std::move(routes)), server_([this](const RecordedRequest& request) {
          // The target includes the query, so a route such as "/a?kind=app" matches that exact
          // text and not "/a" alone.
          auto it = routes_.find(request.target);
          return it == routes_.end() ? CannedResponse::status_only(404, "Not Found") : it->second;
        }) {}

  std::string url(const std::string& path) const { return server_.url(path); }
  size_t hits(const std::string& path) const {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& request : server_.requests()) n += request.target == path;
    return n;
  }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  std::map<std::string, CannedResponse> routes_;
  LoopbackHttpServer server_;
};

// Nothing is expected to listen on the port, so a request fails before there is an HTTP answer.
// That is a different failure from a 404.
std::string unreachable(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::unused_port()) + path;
}

TEST(UpdateCheckerCreate, NeedsEndpointsAndAVersion) {
  auto no_endpoints = UpdateChecker::create(settings_for({}), "0.5.0", {}, darwin_app());
  ASSERT_FALSE(no_endpoints.ok());
  EXPECT_EQ(no_endpoints.error().message, "Updater does not have any endpoints set.");
  // "0.5" has no patch number, so it is not a full semantic version, and the checker is refused
  // before a request is made.
  EXPECT_FALSE(
      UpdateChecker::create(settings_for({"https://e.com/"}), "0.5", {}, darwin_app()).ok());
}

TEST(UpdateCheckerCreate, RunningBuildEnvironment) {
  // The PEM text is passed through as given, without being read as a certificate: this one is a
  // header line only.
  auto environment = CheckEnvironment::of_running_build("-----BEGIN CERTIFICATE-----\n", {});
  ASSERT_TRUE(environment.ok()) << environment.error().message;
  EXPECT_EQ(environment->extra_trusted_pem, "-----BEGIN CERTIFICATE-----\n");
  EXPECT_EQ(environment->package_kind, PackageKind::kApp);
  // For this package kind the bundle path is the directory that holds the executable, with links
  // resolved.
  EXPECT_EQ(environment->bundle_path, std::filesystem::canonical("/proc/self/exe").parent_path());
}

TEST(UpdateCheckerAddress, PlaceholdersInBothEncodings) {
  struct Case {
    std::string endpoint;
    std::string version;
    std::optional<std::string> custom_target;
    CheckEnvironment environment;
    std::string expected;
  };
  // A second platform and package kind, to show that the values come from the environment passed
  // in.
  CheckEnvironment linux_deb{
      BuildPlatform{"linux", "aarch64"}, PackageKind::kDeb, "/opt/q", "", {}};
  // Placeholders are filled whether their braces are plain or percent-encoded, in path and query
  // alike, and each time they occur. An unknown name stays as written. The plus sign in 1.0.0+5
  // becomes %2B, since many servers read a plain plus in a query as a space.
  const Case cases[] = {
      {"https://e.com/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
       "%7B%7Bcurrent_version%7D%7D?kind={{bundle_type}}",
       "0.5.0", std::nullopt, darwin_app(), "https://e.com/darwin/x86_64/0.5.0?kind=app"},
      {"https://e.com/{{target}}/{{arch}}/{{current_version}}/%7B%7Bbundle_type%7D%7D", "1.0.0+5",
       std::nullopt, linux_deb, "https://e.com/linux/aarch64/1.0.0%2B5/deb"},
      {"https://e.com/u?t={{target}}&t2=%7B%7Btarget%7D%7D", "0.5.0", "darwin-universal",
       darwin_app(), "https://e.com/u?t=darwin-universal&t2=darwin-universal"},
      {"https://e.com/latest.json", "0.5.0", std::nullopt, darwin_app(),
       "https://e.com/latest.json"},
      {"https://e.com/{{unknown}}/{{target}}{{target}}", "0.5.0", std::nullopt, darwin_app(),
       "https://e.com/{{unknown}}/darwindarwin"},
  };
  for (const auto& c : cases) {
    CheckOptions options;
    // A custom target replaces {{target}}, so "darwin-universal" stands where "darwin" would.
    options.custom_target = c.custom_target;
    auto checker =
        UpdateChecker::create(settings_for({c.endpoint}), c.version, options, c.environment);
    ASSERT_TRUE(checker.ok());
    EXPECT_EQ(checker->request_address(c.endpoint), c.expected);
  }
}

// Through the settings' URL parser, which encodes the braces of the path and
// leaves those of the query, placeholders written either way are filled.
TEST(UpdateCheck, PlaceholdersSurviveTheUrlParser) {
  // Only the fully filled address has a route. A placeholder left over or filled wrongly would
  // meet a 404, and the check would end in an error instead of "no update".
  Endpoints server(
      {{"/darwin/x86_64/0.5.0?kind=app&t=darwin", CannedResponse::status_only(204, "No Content")}});
  const std::string endpoint = server.url(
      "/{{target}}/%7B%7Barch%7D%7D/{{current_version}}?kind={{bundle_type}}&t=%7B%7Btarget%7D%7D");
  auto settings = UpdaterSettings::from_json(Json{{"endpoints", Json::array({endpoint})},
                                                  {"pubkey", "k"},
                                                  {"dangerousInsecureTransportProtocol", true}});
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  // Proves that the parser did encode the braces; without this the test could pass without meeting
  // the encoded form.
  ASSERT_NE(settings->endpoints[0].find("/%7B%7Btarget%7D%7D/"), std::string::npos)
      << settings->endpoints[0];
  auto checker = UpdateChecker::create(*settings, "0.5.0", quick_options(), darwin_app());
  ASSERT_TRUE(checker.ok()) << checker.error().message;
  auto result = checker->check();
  ASSERT_TRUE(result.ok()) << result.error().message;
  // 204 means that there is no update: the check succeeds with an empty optional.
  EXPECT_FALSE(result->has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/darwin/x86_64/0.5.0?kind=app&t=darwin");
}

TEST(UpdateCheckerAddress, VersionEncoding) {
  EXPECT_EQ(encode_version_for_url("1.0.0+5"), "1.0.0%2B5");
  EXPECT_EQ(encode_version_for_url("1.0.0-rc.1"), "1.0.0-rc.1");
  // The control byte, DEL and the two bytes of é are escaped one by one, while the space is left
  // alone. The length of 6 counts bytes, not characters.
  EXPECT_EQ(encode_version_for_url(std::string("a\x01 \x7f\xc3\xa9", 6)), "a%01 %7F%C3%A9");
}

TEST(UpdateCheck, RequestCarriesUserAgentAcceptAndFilledAddress) {
  Endpoints server(
      {{"/darwin/x86_64/0.5.0?kind=app", CannedResponse::status_only(204, "No Content")}});
  auto result =
      run_check({server.url("/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}")});
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_FALSE(result->has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The version in the user agent is the current one passed to create(), not one from a manifest.
  EXPECT_EQ(requests[0].header("user-agent"), "quintara-updater/0.5.0");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
}

TEST(UpdateCheck, CallersAcceptHeaderIsKept) {
  Endpoints server({{"/latest.json", CannedResponse::status_only(204, "No Content")}});
  CheckOptions options = quick_options();
  // The name is in lower case on purpose: the default Accept header has to give way whatever case
  // the caller uses.
  options.headers = {{"accept", "text/plain"}, {"X-Channel", "beta"}};
  ASSERT_TRUE(run_check({server.url("/latest.json")}, options).ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("accept"), "text/plain");
  EXPECT_EQ(requests[0].header("x-channel"), "beta");
  size_t accepts = 0;
  // Counts the raw lines, because a lookup by name gives one value and would hide a second Accept
  // header.
  for (const auto& line : requests[0].header_lines)
    accepts += line.starts_with("accept:") || line.starts_with("Accept:");
  EXPECT_EQ(accepts, 1u);
}

// One row: what each endpoint answers, and how the check ends.
struct EndpointsCase {
  const char* name;
  std::vector<std::pair<std::string, std::optional<CannedResponse>>>
      endpoints;  // nullopt: unreachable
  std::string
      expected;  // "none", "update <version>", or an error text ("{N}" stands for endpoint N's URL)
  // An endpoint marked unreachable has 0 here, as its request goes to another port and this server
  // does not see it.
  std::vector<size_t> expected_hits;  // requests per endpoint
};

TEST(UpdateCheck, EndpointSequenceTable) {
  CannedResponse not_json = CannedResponse::json("<html>not json</html>");
  // Valid JSON but not a valid manifest, as "0.6" lacks a patch number. The table treats this
  // differently from a body that is not JSON.
  CannedResponse bad_manifest = CannedResponse::json(R"({"version": "0.6"})");
  CannedResponse cut = CannedResponse::json(R"({"version": "0.5.1", "url": "https://e.com/p", )");
  // Announces more bytes than the body has and then drops the connection, so the client can tell
  // that the body is incomplete.
  cut.content_length = "500";
  cut.drop_connection_early = true;
  // The rows fix which answers end the check and which pass it on. A 204, an undecodable body and
  // a refused redirect end it. An unreachable endpoint, an error status and a bad manifest move on
  // to the next endpoint. If none succeeds, a remembered connection or manifest error is reported,
  // and a later 404 does not replace it; with error statuses alone the general message appears.
  // The redirect is refused although run_check allows plain transport for endpoints.
  const EndpointsCase cases[] = {
      {"204 ends at once",
       {{"/a", CannedResponse::status_only(204, "No Content")},
        {"/b", CannedResponse::json(kGoodSingle)}},
       "none",
       {1, 0}},
      {"unreachable then 404 keeps the connection error",
       {{"/a", std::nullopt}, {"/b", CannedResponse::status_only(404, "Not Found")}},
       "error sending request for url ({0})",
       {0, 1}},
      {"bad manifest then good one",
       {{"/a", bad_manifest}, {"/b", CannedResponse::json(kGoodSingle)}},
       "update 0.5.1",
       {1, 1}},
      {"every endpoint 500",
       {{"/a", CannedResponse::status_only(500, "Internal Server Error")},
        {"/b", CannedResponse::status_only(500, "Internal Server Error")}},
       "Could not fetch a valid release JSON from the remote",
       {1, 1}},
      {"not JSON ends the check",
       {{"/a", not_json}, {"/b", CannedResponse::json(kGoodSingle)}},
       "error decoding response body for url ({0})",
       {1, 0}},
      {"body cut short ends the check",
       {{"/a", cut}, {"/b", CannedResponse::json(kGoodSingle)}},
       "error decoding response body for url ({0})",
       {1, 0}},
      {"bad manifest last is reported",
       {{"/a", CannedResponse::status_only(404, "Not Found")}, {"/b", bad_manifest}},
       "unexpected end of input while parsing patch version number",
       {1, 1}},
      {"error forgotten after a good manifest",
       {{"/a", std::nullopt}, {"/b", CannedResponse::json(kGoodSingle)}},
       "update 0.5.1",
       {0, 1}},
      {"redirect to http is refused",
       {{"/a", CannedResponse::redirect("http://127.0.0.1:1/elsewhere")}},
       "error following redirect for url (http://127.0.0.1:1/elsewhere)",
       {1}},
  };
  for (const auto& c : cases) {
    std::map<std::string, CannedResponse> routes;
    for (const auto& [path, response] : c.endpoints) {
      // An unreachable endpoint gets no route, and its address below points at an unused port.
      if (response) routes[path] = *response;
    }
    Endpoints server(routes);
    std::vector<std::string> urls;
    for (const auto& [path, response] : c.endpoints)
      urls.push_back(response ? server.url(path) : unreachable(path));

    auto result = run_check(urls);
    // Folds the three possible endings into one string, so that a single comparison covers them.
    std::string outcome;
    if (!result.ok()) {
      outcome = result.error().message;
    } else {
      outcome = result->has_value() ? "update " + (*result)->version : "none";
    }
    std::string expected = c.expected;
    // The ports are known only once the servers run, so "{0}" in an expected text is replaced by
    // the first endpoint's address here.
    for (size_t i = 0; i < urls.size(); ++i) {
      const std::string slot = "{" + std::to_string(i) + "}";
      if (auto at = expected.find(slot); at != std::string::npos)
        expected.replace(at, slot.size(), urls[i]);
    }
    EXPECT_EQ(outcome, expected) << c.name;
    for (size_t i = 0; i < c.expected_hits.size(); ++i) {
      // An endpoint that should not have been asked shows up as a hit too many, even when the
      // outcome is right.
      EXPECT_EQ(server.hits(c.endpoints[i].first), c.expected_hits[i])
          << c.name << ", endpoint " << i;
    }
  }
}

// One row: a manifest, the check's options, and the outcome.
struct ManifestCase {
  const char* name;
  std::string manifest;
  // kNewer accepts higher versions only; kAnyDifferent also accepts a lower one, but not an equal
  // one.
  VersionRule rule;
  std::optional<std::string> custom_target;
  std::string expected;  // "none", "<version> <url path>", or an error text
};

TEST(UpdateCheck, ManifestDecisionTable) {
  // The keys are listed in the order in which they are tried, the one with the installer name
  // first.
  const std::string fallback_text =
      "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were found in "
      "the response "
      "`platforms` object";
  auto entry = [](const std::string& name) {
    return R"({"url": "https://e.com/)" + name + R"(", "signature": "sig-)" + name + R"("})";
  };
  // Build metadata counts in the comparison: 0.5.0+2 is newer than 0.5.0, although semantic
  // versioning gives it no precedence. The platform is looked up before the versions are compared,
  // so a manifest without this platform fails even when it is not newer. A custom target is the
  // only key tried, with no fallback to the usual ones. All platform entries are read, so a broken
  // one for another platform fails the manifest.
  const ManifestCase cases[] = {
      {"same version", R"({"version": "0.5.0", "url": "https://e.com/p", "signature": "s"})",
       VersionRule::kNewer, std::nullopt, "none"},
      {"older version", R"({"version": "0.4.9", "url": "https://e.com/p", "signature": "s"})",
       VersionRule::kNewer, std::nullopt, "none"},
      {"older version with downgrades",
       R"({"version": "0.4.9", "url": "https://e.com/p", "signature": "s"})",
       VersionRule::kAnyDifferent, std::nullopt, "0.4.9 /p"},
      {"same version with downgrades",
       R"({"version": "0.5.0", "url": "https://e.com/p", "signature": "s"})",
       VersionRule::kAnyDifferent, std::nullopt, "none"},
      {"build metadata differs with downgrades",
       R"({"version": "0.5.0+1", "url": "https://e.com/p", "signature": "s"})",
       VersionRule::kAnyDifferent, std::nullopt, "0.5.0+1 /p"},
      {"newer patch", R"({"version": "0.5.1", "url": "https://e.com/p", "signature": "s"})",
       VersionRule::kNewer, std::nullopt, "0.5.1 /p"},
      {"build metadata is newer",
       R"({"version": "0.5.0+2", "url": "https://e.com/p", "signature": "s"})", VersionRule::kNewer,
       std::nullopt, "0.5.0+2 /p"},
      {"pre-release is older",
       R"({"version": "0.5.0-beta.1", "url": "https://e.com/p", "signature": "s"})",
       VersionRule::kNewer, std::nullopt, "none"},
      {"v prefix", R"({"version": "v0.6.0", "url": "https://e.com/p", "signature": "s"})",
       VersionRule::kNewer, std::nullopt, "0.6.0 /p"},
      {"only another platform, not newer",
       R"({"version": "0.5.0", "platforms": {"darwin-aarch64": )" + entry("arm") + "}}",
       VersionRule::kNewer, std::nullopt, fallback_text},
      {"installer key first",
       R"({"version": "0.6.0", "platforms": {"darwin-x86_64": )" + entry("plain") +
           R"(, "darwin-x86_64-app": )" + entry("app") + "}}",
       VersionRule::kNewer, std::nullopt, "0.6.0 /app"},
      {"platforms win over top level",
       R"({"version": "0.6.0", "url": "https://e.com/top", "signature": "t",
        "platforms": {"darwin-x86_64": )" +
           entry("plain") + "}}",
       VersionRule::kNewer, std::nullopt, "0.6.0 /plain"},
      {"null platforms",
       R"({"version": "0.6.0", "platforms": null, "url": "https://e.com/top", "signature": "t"})",
       VersionRule::kNewer, std::nullopt, "0.6.0 /top"},
      {"custom target only",
       R"({"version": "0.6.0", "platforms": {"darwin-universal": )" + entry("uni") +
           R"(, "darwin-x86_64-app": )" + entry("app") + "}}",
       VersionRule::kNewer, "darwin-universal", "0.6.0 /uni"},
      {"custom target missing",
       R"({"version": "0.6.0", "platforms": {"darwin-x86_64-app": )" + entry("app") + "}}",
       VersionRule::kNewer, "darwin-universal",
       "the platform `darwin-universal` was not found in the response `platforms` object"},
      {"other platform entry broken",
       R"({"version": "0.6.0", "platforms": {"darwin-x86_64": )" + entry("ok") +
           R"(, "linux-x86_64": {"url": "https://e.com/l"}}})",
       VersionRule::kNewer, std::nullopt, "missing field `signature`"},
  };
  for (const auto& c : cases) {
    Endpoints server({{"/latest.json", CannedResponse::json(c.manifest)}});
    CheckOptions options = quick_options();
    options.version_rule = c.rule;
    options.custom_target = c.custom_target;
    auto result = run_check({server.url("/latest.json")}, options);
    std::string outcome;
    if (!result.ok()) {
      outcome = result.error().message;
    } else if (!result->has_value()) {
      outcome = "none";
    } else {
      outcome = (*result)->version + " " +
                (*result)->download_url.substr(std::string("https://e.com").size());
    }
    EXPECT_EQ(outcome, c.expected) << c.name;
  }
}

TEST(UpdateCheck, AvailableUpdateCarriesEverythingTheDownloadNeeds) {
  // Has a "v" before the version, an offset in the date and an unknown member, to show which parts
  // are normalised and which are kept.
  const std::string manifest =
      R"({"version": "v0.6.0", "notes": "Faster start", "pub_date": "2024-06-01T08:00:00+02:00",
      "platforms": {"darwin-x86_64": {"url": "https://e.com/q.tar.gz", "signature": "c2ln"}}, "extra": {"k": 1}})";
  Endpoints server({{"/latest.json", CannedResponse::json(manifest)}});
  CheckOptions options = quick_options();
  options.headers = {{"X-Channel", "beta"}};
  auto result = run_check({server.url("/latest.json")}, options);
  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_TRUE(result->has_value());
  const AvailableUpdate& update = **result;
  EXPECT_EQ(update.current_version, "0.5.0");
  // The "v" is gone here, while raw_json keeps the manifest as it was sent.
  EXPECT_EQ(update.version, "0.6.0");
  ASSERT_TRUE(update.date.has_value());
  // The date keeps its +02:00 offset and is not turned into UTC.
  EXPECT_EQ(update.date->format().value(), "2024-06-01T08:00:00+02:00");
  EXPECT_EQ(update.body, "Faster start");
  EXPECT_EQ(update.raw_json, Json::parse(manifest));
  EXPECT_EQ(update.download_url, "https://e.com/q.tar.gz");
  EXPECT_EQ(update.signature, "c2ln");
  // The plain target name, not the "darwin-x86_64" key under which the entry was found.
  EXPECT_EQ(update.target, "darwin");
  EXPECT_EQ(update.pubkey, "the-pubkey");
  EXPECT_EQ(update.bundle_path, "/Applications/Quintara OS.app");
  EXPECT_EQ(update.transfer.user_agent, "quintara-updater/0.5.0");
  // Holds the caller's headers alone. The Accept header that the check adds for its own request
  // must not be carried into the download.
  EXPECT_EQ(update.transfer.headers, (HeaderList{{"X-Channel", "beta"}}));
  EXPECT_EQ(update.transfer.timeout, std::chrono::milliseconds(5000));
  EXPECT_TRUE(update.transfer.no_proxy);
}

TEST(UpdateCheck, TimeLimitEndsASlowEndpoint) {
  CannedResponse slow = CannedResponse::json(kGoodSingle);
  slow.delay = std::chrono::milliseconds(1500);
  Endpoints server({{"/latest.json", slow}});
  CheckOptions options = quick_options();
  // Well below the 1500 ms delay, so the limit strikes before the answer is sent. The result reads
  // like a failed connection.
  options.timeout = std::chrono::milliseconds(300);
  auto result = run_check({server.url("/latest.json")}, options);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message,
            "error sending request for url (" + server.url("/latest.json") + ")");
}

TEST(UpdateCheck, AddressThatDoesNotParseEndsTheCheck) {
  Endpoints server({{"/latest.json", CannedResponse::json(kGoodSingle)}});
  CheckOptions options = quick_options();
  // Filled into the host of the first endpoint, the space makes the address invalid.
  options.custom_target = "bad target";
  // A space is refused in a host, not in a path.
  auto result = run_check({"http://{{target}}:1/latest.json", server.url("/latest.json")}, options);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "invalid host");
  // Unlike an unreachable endpoint, an address that cannot be parsed ends the check, so the good
  // second endpoint is not asked.
  EXPECT_EQ(server.hits("/latest.json"), 0u);
}

// `count` arrays nested in each other, the innermost holding `inner`.
std::string nested_arrays(size_t count, const std::string& inner = "1") {
  // With count 2 and the default inner text this gives "[[1]]".
  return std::string(count, '[') + inner + std::string(count, ']');
}

// The manifest object is one level; an extra member nested `n` deep makes it
// n + 1. Nothing nested past the bridge's bound is read, however it is sent;
// width and brackets inside strings cost nothing.
TEST(UpdateCheck, DeepAndWideManifestsTable) {
  // Left open after "extra": each case adds its value and the loop adds the closing brace. The
  // rest is a valid, newer manifest, so the extra member alone decides the outcome.
  const std::string head =
      R"({"version": "0.6.0", "url": "https://e.com/p", "signature": "s", "extra": )";
  std::string wide_object = "{";
  // Builds {"k0":[0],"k1":[0],...}: many members, yet only two levels deep.
  for (int i = 0; i < 40000; ++i)
    wide_object += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":[0]";
  wide_object += "}";
  std::string wide_array = "[";
  // The elements are empty objects, so 150000 containers are opened while the depth stays at two.
  for (int i = 0; i < 150000; ++i) wide_array += i ? ",{}" : "{}";
  wide_array += "]";
  struct Case {
    const char* name;
    std::string extra;
    // Whether the manifest is accepted. The bound is inclusive: kMaxJsonDepth - 1 arrays plus the
    // manifest object make exactly kMaxJsonDepth levels and are read, and one array more is
    // refused.
    bool read;
  } cases[] = {
      {"200000 arrays deep", nested_arrays(200000), false},
      {"150000 objects deep",
       [] {
         std::string text;
         // Objects are tested as well as arrays, because the bound has to count both kinds of
         // nesting.
         for (int i = 0; i < 150000; ++i) text += R"({"a":)";
         return text + "1" + std::string(150000, '}');
       }(),
       false},
      {"one level past the bound", nested_arrays(kMaxJsonDepth), false},
      {"at the bound", nested_arrays(kMaxJsonDepth - 1), true},
      {"deep brackets inside a string", "\"" + nested_arrays(200000, "\\\"") + "\"", true},
      {"deep and unterminated", std::string(300000, '['), false},
      {"40000 members", wide_object, true},
      {"150000 elements", wide_array, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string manifest = head + c.extra + "}";
    Endpoints server({{"/latest.json", CannedResponse::json(manifest)}});
    const std::string address = server.url("/latest.json");
    auto result = run_check({address});
    if (c.read) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      ASSERT_TRUE(result->has_value());
      // Comparing the whole document shows that a wide or deep member is kept in full, not cut or
      // dropped.
      EXPECT_EQ((*result)->raw_json, Json::parse(manifest));
    } else {
      ASSERT_FALSE(result.ok());
      // Excessive depth is reported like a body that is not JSON, so it ends the check as a
      // decoding error.
      EXPECT_EQ(result.error().message, "error decoding response body for url (" + address + ")");
    }
  }
}

// The chosen package is fetched as the endpoint is: over https, unless the
// deployment allows plain transport for both.
TEST(UpdateCheck, PackageAddressMustBeHttps) {
  struct Case {
    const char* name;
    const char* manifest;
    // Applies to the package address. The endpoint itself is plain HTTP in all rows, including
    // those where this is false.
    bool insecure_transport;
    // Only the entry chosen for this platform is judged, so an http address for another platform
    // does no harm. The judgement comes before the version comparison: version 0.5.0 with an http
    // package gives the error, not "none".
    std::string outcome;  // the chosen address, or the failure text
  } cases[] = {
      {"http package", R"({"version": "0.6.0", "url": "http://127.0.0.1/p", "signature": "s"})",
       false, std::string(kInsecurePackageUrl)},
      {"http package, not newer: still refused",
       R"({"version": "0.5.0", "platforms": {"darwin-x86_64": {"url": "http://e.com/p", "signature": "s"}}})",
       false, std::string(kInsecurePackageUrl)},
      {"https package", R"({"version": "0.6.0", "url": "https://e.com/p", "signature": "s"})",
       false, "https://e.com/p"},
      {"http package of another platform",
       R"({"version": "0.6.0", "platforms": {"darwin-x86_64": {"url": "https://e.com/d", "signature": "s"},
           "linux-x86_64": {"url": "http://e.com/l", "signature": "s"}}})",
       false, "https://e.com/d"},
      {"http package, insecure transport allowed",
       R"({"version": "0.6.0", "url": "http://e.com/p", "signature": "s"})", true,
       "http://e.com/p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Endpoints server({{"/latest.json", CannedResponse::json(c.manifest)}});
    auto result = run_check({server.url("/latest.json")}, quick_options(), "0.5.0", darwin_app(),
                            c.insecure_transport);
    // Gives the address, "none" or the error text, so a refusal cannot be mistaken for the absence
    // of an update.
    EXPECT_EQ(result.ok() ? (result->has_value() ? (*result)->download_url : "none")
                          : result.error().message,
              c.outcome);
  }
}

}  // namespace
}  // namespace qos::update
