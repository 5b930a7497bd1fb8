/*
 * Runs http_get, send_get and parse_content_length against loopback servers, so that both the
 * request as received and the outcome as returned can be checked. Most tests take test_settings(),
 * change the setting under test and call fetch(), which gathers what the callbacks saw next to the
 * final outcome. That outcome holds either an HttpResponseHead or an HttpError, and a test finds
 * out which before reading it. The last two tests also change process-wide state, the proxy
 * variables and the desktop lookup, and count on ProxyEnvironment to clean up after them.
 */
#include "update/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "unit/update/loopback_http_server.h"
#include "update/http_transport.h"

namespace qos::update {
namespace {

using testing::CannedResponse;
using testing::LoopbackHttpServer;

TEST(ContentLength, Table) {
  // The two long numbers sit on either side of the limit: UINT64_MAX still parses, and one more
  // must give nullopt instead of wrapping to 0. A single leading plus is allowed, so "+17" gives
  // 17, but a plus needs digits right after it. Anything left over after the digits, even one
  // space, rejects the whole text.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"0", 0},
      {"1234", 1234},
      {"+17", 17},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"abc", std::nullopt},
      {"12 ", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parse_content_length(text), expected) << text;
}

// The callbacks fill `heads` and `body` while the transfer runs, and `outcome` comes from
// http_get's return value. An error can therefore stand next to a body that arrived in part.
struct Fetched {
  HttpGetOutcome outcome;
  // One status per call of on_head, in call order. A list also shows a head that was reported
  // twice or not at all, which a single number would hide.
  std::vector<long> heads;
  std::string body;
};

Fetched fetch(const TransferSettings& settings, const std::string& url,
              const HeaderList& headers = {}) {
  // The empty head is a placeholder that http_get's result overwrites. `fetched` has to exist
  // before the callbacks, because they capture it by reference.
  Fetched fetched{HttpResponseHead{}, {}, {}};
  const HttpGetCallbacks callbacks{
      .on_head =
          [&](const HttpResponseHead& head) {
            fetched.heads.push_back(head.status);
            return true;
          },
      .on_chunk = [&](std::string_view chunk) { fetched.body.append(chunk); },
  };
  fetched.outcome = http_get(settings, url, headers, callbacks);
  return fetched;
}

// The common starting point. `no_proxy` is on so that a proxy configured on the machine running
// the tests cannot divert requests meant for the loopback server; the proxy tests switch it off
// again.
TransferSettings test_settings() {
  TransferSettings settings;
  settings.user_agent = "quintara-updater/0.5.0";
  settings.timeout = std::chrono::milliseconds(5000);
  settings.no_proxy = true;
  return settings;
}

TEST(HttpGet, SendsUserAgentAndHeadersInOrder) {
  LoopbackHttpServer server([](const auto&) { return CannedResponse::json("{}"); });
  // The repeated name has to arrive as two lines, 1 before 2, neither merged nor reordered, and a
  // header with an empty value has to be sent too.
  auto fetched = fetch(test_settings(), server.url("/x?y=1"),
                       {{"X-One", "1"}, {"X-One", "2"}, {"X-Empty", ""}});
  ASSERT_TRUE(std::holds_alternative<HttpResponseHead>(fetched.outcome));
  EXPECT_EQ(fetched.body, "{}");
  EXPECT_EQ(fetched.heads, std::vector<long>{200});
  const auto requests = server.requests();
  // ASSERT and not EXPECT, since the lines below index requests[0].
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/x?y=1");
  EXPECT_EQ(requests[0].header("user-agent"), "quintara-updater/0.5.0");
  std::vector<std::string> extra;
  // Only the X- lines are compared, so headers that the client adds by itself do not matter here.
  for (const auto& line : requests[0].header_lines) {
    if (line.starts_with("X-")) extra.push_back(line);
  }
  // An empty value may follow the colon's space or not.
  if (!extra.empty() && extra.back() == "X-Empty: ") extra.back() = "X-Empty:";
  EXPECT_EQ(extra, (std::vector<std::string>{"X-One: 1", "X-One: 2", "X-Empty:"}));
}

TEST(HttpGet, FollowsHttpsRedirectsOnlyAndSaysSo) {
  // Both servers speak plain http, so the redirect leads to a URL that must not be followed.
  // `target` is a server of its own to make a followed redirect visible as a recorded request.
  LoopbackHttpServer target([](const auto&) { return CannedResponse::json("{}"); });
  LoopbackHttpServer server([&](const testing::RecordedRequest& request) {
    if (request.target == "/to-http") return CannedResponse::redirect(target.url("/plain"));
    return CannedResponse::json("{}");
  });
  auto to_http = fetch(test_settings(), server.url("/to-http"));
  const auto* error = std::get_if<HttpError>(&to_http.outcome);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, HttpErrorKind::kRedirect);
  EXPECT_TRUE(error->text().starts_with("error following redirect for url (")) << error->text();
  EXPECT_TRUE(target.requests().empty());
  // The redirect's own status is not reported through on_head either; the caller learns of it only
  // as a kRedirect error.
  EXPECT_TRUE(to_http.heads.empty());
}

TEST(HttpGet, ErrorTextsNameTheUrl) {
  // The port is meant to have no listener, so the attempt fails before there is any response. The
  // URL is kept in a variable because the error text must repeat it unchanged.
  const std::string url =
      "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::unused_port()) + "/latest.json";
  auto refused = fetch(test_settings(), url);
  const auto* error = std::get_if<HttpError>(&refused.outcome);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), "error sending request for url (" + url + ")");
  // With nothing in the second member the text stops after the kind, without a "for url (...)"
  // part.
  EXPECT_EQ((HttpError{HttpErrorKind::kBuilder, {}}.text()), "builder error");
}

TEST(HttpGet, TimeLimitCoversTheWholeRequest) {
  LoopbackHttpServer server([](const auto&) {
    CannedResponse slow = CannedResponse::json("{}");
    // The server accepts the connection but holds its answer back for 1500 ms, so a limit on
    // connecting alone would not end this request.
    slow.delay = std::chrono::milliseconds(1500);
    return slow;
  });
  TransferSettings settings = test_settings();
  settings.timeout = std::chrono::milliseconds(200);
  const auto started = std::chrono::steady_clock::now();
  auto fetched = fetch(settings, server.url("/slow"));
  // The bound lies below the server's 1500 ms delay, so passing it proves that the 200 ms limit
  // ended the wait. The 1200 ms between limit and bound are slack for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
  const auto* error = std::get_if<HttpError>(&fetched.outcome);
  ASSERT_NE(error, nullptr);
  // A timeout reads the same as a refused connection; the text does not tell them apart.
  EXPECT_EQ(error->text(), "error sending request for url (" + server.url("/slow") + ")");
}

TEST(HttpGet, BodyCutShortIsABodyError) {
  LoopbackHttpServer server([](const auto&) {
    CannedResponse cut;
    cut.chunks = {"part one", "never sent"};
    // The header promises 100 bytes while "part one" delivers 8, so the client can tell that the
    // body is incomplete when the connection drops.
    cut.content_length = "100";
    cut.drop_connection_early = true;
    return cut;
  });
  auto fetched = fetch(test_settings(), server.url("/cut"));
  const auto* error = std::get_if<HttpError>(&fetched.outcome);
  ASSERT_NE(error, nullptr);
  // A failure while the body is arriving has its own kind and text, unlike the "error sending
  // request" of the failures above.
  EXPECT_EQ(error->kind, HttpErrorKind::kBody);
  EXPECT_EQ(error->text(), "request or response body error for url (" + server.url("/cut") + ")");
}

TEST(HttpGet, RefusesUnusableSettingsBeforeSending) {
  LoopbackHttpServer server([](const auto&) { return CannedResponse::json("{}"); });
  TransferSettings bad_proxy = test_settings();
  bad_proxy.no_proxy = false;
  bad_proxy.proxy = "ftp://proxy.example:21";
  TransferSettings fine = test_settings();
  // Three inputs that cannot be turned into a request: a proxy scheme that is not supported, a
  // header value whose line break would start a second header line, and a header name with a
  // space. Each must give the same bare text, without the URL.
  for (const auto& [settings, headers] :
       {std::pair{bad_proxy, HeaderList{}},
        std::pair{fine, HeaderList{{"X-Bad", "a\r\nInjected: 1"}}},
        std::pair{fine, HeaderList{{"Bad Name", "v"}}}}) {
    auto fetched = fetch(settings, server.url("/"), headers);
    const auto* error = std::get_if<HttpError>(&fetched.outcome);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), "builder error");
  }
  // All three rounds share this server, so one look at the end covers them all.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpGet, OnlyHttpAndHttpsAreRequested) {
  // The test leaves the kind of error open. What counts is that the request fails and that nothing
  // of the local file reaches on_chunk.
  auto fetched = fetch(test_settings(), "file:///etc/hostname");
  const auto* error = std::get_if<HttpError>(&fetched.outcome);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(fetched.body.empty());
}

TEST(HttpGet, ExplicitProxyCarriesTheRequest) {
  LoopbackHttpServer proxy([](const auto&) { return CannedResponse::json(R"({"via": "proxy"})"); });
  TransferSettings settings = test_settings();
  settings.no_proxy = false;
  settings.proxy = proxy.url("");
  // Names under .invalid are reserved and never resolve, so an answer can only have come through
  // the proxy.
  auto fetched = fetch(settings, "http://updates.invalid/latest.json");
  ASSERT_TRUE(std::holds_alternative<HttpResponseHead>(fetched.outcome));
  EXPECT_EQ(fetched.body, R"({"via": "proxy"})");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A proxy is sent the absolute URL as the target, whereas a server asked directly sees just the
  // path and query, as in "/x?y=1" above.
  EXPECT_EQ(proxy.requests()[0].target, "http://updates.invalid/latest.json");
}

// The updater gives a proxy no credentials. A proxy that asks for them
// answers the tunnel's CONNECT with 407; the request ends with that answer as
// its head, at once, whether the proxy closes its connection after it or
// keeps it open (the check then goes on as after any non-2xx answer, the
// download fails with the status).
TEST(HttpGet, AProxyAskingForCredentialsEndsTheRequestAtOnce) {
  for (const bool keep_alive : {false, true}) {
    LoopbackHttpServer proxy([&](const auto&) {
      CannedResponse asks = CannedResponse::status_only(407, "Proxy Authentication Required");
      asks.headers.emplace_back("Proxy-Authenticate", "Basic realm=\"office\"");
      asks.keep_alive = keep_alive;
      return asks;
    });
    const HeaderList headers;
    TransportRequest request;
    // An https URL makes the client ask the proxy for a tunnel first. The proxy refuses it, so no
    // TLS handshake is needed and a plain http server can play the part.
    request.url = "https://updates.invalid/latest.json";
    // The request keeps a pointer to the headers, so the list has to stay alive until send_get
    // returns.
    request.headers = &headers;
    request.user_agent = "quintara-updater/0.5.0";
    request.proxy = {ProxyRouteKind::kFixed, proxy.url("")};
    // Far beyond the answer: reaching a limit would show a wait.
    request.connect_time = std::chrono::seconds(60);
    request.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<long> heads;
    const TransportOutcome outcome =
        send_get(request, {.on_head =
                               [&](const TransportHead& head) {
                                 heads.push_back(head.status);
                                 return true;
                               },
                           .on_chunk = [](std::string_view) { return true; }});
    // For the transport a refused tunnel is a finished exchange, not a failure. Callers must look
    // at the status to notice the 407.
    EXPECT_EQ(outcome, TransportOutcome::kComplete) << "keep-alive " << keep_alive;
    EXPECT_EQ(heads, std::vector<long>{407}) << "keep-alive " << keep_alive;
    // Exactly one request: the client does not try again after the 407.
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
    EXPECT_EQ(proxy.requests()[0].header("proxy-authorization"), "");
  }
}

// Clears the proxy variables for one test and puts them back afterwards.
class ProxyEnvironment {
 public:
  ProxyEnvironment() {
    for (const char* name : kNames) {
      // The value is copied into a string before unsetenv, after which the pointer from getenv may
      // no longer be valid. Variables that are not set are not saved, so they stay unset
      // afterwards.
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  ~ProxyEnvironment() {
    // All names are cleared first, so that a variable which the test set but which did not exist
    // before does not survive it.
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    // A lookup installed by a test captures that test's locals by reference and must not outlive
    // them.
    set_desktop_proxy_lookup(nullptr);
  }

 private:
  // Both spellings are listed because both are honoured. A name left out here would let the
  // machine's own settings leak into the tests.
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Shows that the desktop's proxy comes last. The cases do not rank the stronger sources against
// one another.
TEST(HttpGet, DesktopProxyIsUsedOnlyWhenNothingElseNamesOne) {
  ProxyEnvironment clean;
  LoopbackHttpServer server([](const auto&) { return CannedResponse::json("direct"); });
  LoopbackHttpServer desktop([](const auto&) { return CannedResponse::json("desktop"); });
  LoopbackHttpServer other([](const auto&) { return CannedResponse::json("other"); });
  // Each server answers with its own name, so the body alone tells which way the request went.
  struct Case {
    const char* what;
    std::string desktop_answer;
    const char* environment;  // the variable set to `other`, if any
    bool no_proxy;
    bool explicit_proxy;  // settings.proxy = other
    const char* expected_body;
    // Being asked is not the same as being used: an unusable answer from the desktop is asked for,
    // then passed over in favour of a direct request. An unusable proxy in the settings is a
    // builder error instead.
    bool consulted;
  };
  const Case cases[] = {
      {"nothing else names a proxy", desktop.url(""), nullptr, false, false, "desktop", true},
      {"the desktop says direct", "", nullptr, false, false, "direct", true},
      {"the desktop gives an unusable proxy", "ftp://127.0.0.1:1", nullptr, false, false, "direct",
       true},
      {"an environment variable wins", desktop.url(""), "http_proxy", false, false, "other", false},
      {"so does the upper-case form", desktop.url(""), "HTTP_PROXY", false, false, "other", false},
      {"and all_proxy", desktop.url(""), "all_proxy", false, false, "other", false},
      {"an explicit proxy wins", desktop.url(""), nullptr, false, true, "other", false},
      {"no proxy means none at all", desktop.url(""), nullptr, true, false, "direct", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    // Installed anew for each case, because it captures this round's `asked` and `c`.
    set_desktop_proxy_lookup([&](const std::string& url) {
      asked.push_back(url);
      return c.desktop_answer;
    });
    if (c.environment) ::setenv(c.environment, other.url("").c_str(), 1);
    TransferSettings settings = test_settings();
    settings.no_proxy = c.no_proxy;
    if (c.explicit_proxy) settings.proxy = other.url("");
    const std::string target = server.url("/latest.json");
    auto fetched = fetch(settings, target);
    // Removed at once, or the variable would decide the next case too.
    if (c.environment) ::unsetenv(c.environment);
    EXPECT_TRUE(std::holds_alternative<HttpResponseHead>(fetched.outcome)) << c.what;
    EXPECT_EQ(fetched.body, c.expected_body) << c.what;
    // When the desktop is consulted, it is asked exactly once and with the full URL.
    EXPECT_EQ(asked, c.consulted ? std::vector<std::string>{target} : std::vector<std::string>{})
        << c.what;
  }
  ASSERT_FALSE(desktop.requests().empty());
  // Recorded during the first case, the only one that goes through the desktop's proxy.
  EXPECT_EQ(desktop.requests()[0].target, server.url("/latest.json"));
}

TEST(HttpGet, EnvironmentProxiesAndTheirExemptions) {
  ProxyEnvironment clean;
  LoopbackHttpServer server([](const auto&) { return CannedResponse::json("direct"); });
  LoopbackHttpServer lower([](const auto&) { return CannedResponse::json("lower"); });
  LoopbackHttpServer upper([](const auto&) { return CannedResponse::json("upper"); });
  const std::string host_and_port = lower.url("").substr(std::string("http://").size());
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> variables;
    const char* expected_body;
  };
  const Case cases[] = {
      {"the lower-case form wins",
       {{"http_proxy", lower.url("")}, {"HTTP_PROXY", upper.url("")}},
       "lower"},
      {"a bare host and port", {{"http_proxy", host_and_port}}, "lower"},
      {"all_proxy when nothing names the scheme", {{"ALL_PROXY", upper.url("")}}, "upper"},
      {"NO_PROXY exempts the host",
       {{"http_proxy", lower.url("")}, {"NO_PROXY", "example.com,127.0.0.1"}},
       "direct"},
      {"no_proxy with a port",
       {{"HTTP_PROXY", upper.url("")}, {"no_proxy", "127.0.0.1:1"}},
       "direct"},
      {"a star exempts every host", {{"http_proxy", lower.url("")}, {"no_proxy", "*"}}, "direct"},
      {"another host is not exempted",
       {{"http_proxy", lower.url("")}, {"NO_PROXY", "127.0.0.2"}},
       "lower"},
      {"https_proxy is not for http", {{"https_proxy", lower.url("")}}, "direct"},
  };
  for (const Case& c : cases) {
    // A desktop that would answer direct, so a proxy in the body comes from
    // the environment.
    set_desktop_proxy_lookup([](const std::string&) { return std::string(); });
    for (const auto& [name, value] : c.variables) ::setenv(name, value.c_str(), 1);
    TransferSettings settings = test_settings();
    // With no_proxy left on, the variables would have no effect and each case would go direct.
    settings.no_proxy = false;
    auto fetched = fetch(settings, server.url("/latest.json"));
    // ProxyEnvironment cleans up only at the end of the test, so each case removes its own
    // variables.
    for (const auto& [name, value] : c.variables) ::unsetenv(name);
    EXPECT_TRUE(std::holds_alternative<HttpResponseHead>(fetched.outcome)) << c.what;
    EXPECT_EQ(fetched.body, c.expected_body) << c.what;
  }
}

}  // namespace
}  // namespace qos::update
