// The transport against a real HTTPS server that offers HTTP/2
// (tests/fixtures/update/h2_server.js, Node's own http2 module), as stock web
// servers and CDNs in front of a panel do, and against the same server
// limited to HTTP/1.1. Each case is asked repeatedly, and the process's open
// descriptors must stay as they were: a request that leaves its connection
// behind shows there.
#include <dirent.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "base/json.h"
#include "unit/update/spawned_server.h"
#include "update/http_client.h"
#include "update/http_transport.h"

namespace qos::update {
namespace {
namespace fs = std::filesystem;

using testing::SpawnedServer;

const fs::path kKeys = fs::path(QOS_TEST_BINARY_DIR) / "dev-keys";

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

int open_descriptors() {
  int count = 0;
  DIR* directory = opendir("/proc/self/fd");
  if (!directory) return -1;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(directory);
  return count;
}

std::unique_ptr<SpawnedServer> start_server(bool http1_only) {
  std::vector<std::string> command = {
      "node", std::string(QOS_TEST_FIXTURES) + "/update/h2_server.js",
      (kKeys / "server.pem").string(), (kKeys / "server.key").string()};
  if (http1_only) command.push_back("--http1");
  return std::make_unique<SpawnedServer>(command);
}

struct Sent {
  TransportOutcome outcome;
  std::string body;
};

Sent send(const std::string& url, std::chrono::seconds stall_window) {
  const HeaderList headers;
  TransportRequest request;
  request.url = url;
  request.headers = &headers;
  request.user_agent = "quintara-updater/0.5.0";
  request.extra_trusted_pem = read_file(kKeys / "ca.pem");
  request.low_speed_time = stall_window;
  // Far beyond every case: an outcome of this limit shows a wait the case
  // should not have had.
  request.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  Sent sent{TransportOutcome::kComplete, {}};
  const TransportCallbacks callbacks{
      .on_head = [](const TransportHead& head) { return head.status == 200; },
      .on_chunk =
          [&](std::string_view chunk) {
            sent.body.append(chunk);
            return true;
          },
  };
  sent.outcome = send_get(request, callbacks);
  return sent;
}

const char* outcome_name(TransportOutcome outcome) {
  switch (outcome) {
    case TransportOutcome::kComplete: return "complete";
    case TransportOutcome::kStopped: return "stopped";
    case TransportOutcome::kRequestFailed: return "request failed";
    case TransportOutcome::kBodyFailed: return "body failed";
    case TransportOutcome::kLimitPassed: return "limit passed";
  }
  return "?";
}

class Http2Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kKeys / "ca.pem") || !fs::exists(kKeys / "server.pem")) {
      GTEST_SKIP() << "no test CA in " << kKeys << " (made by `make keys`)";
    }
  }
};

// Against a server offering HTTP/2 and one offering HTTP/1.1 alone: a good
// answer, a stall, a body short of its length (the server's stream ended, or
// its connection dropped) and a head of 8 MB. A dropped body fails at once,
// not at the stall window or the deadline, which are set far out for it; the
// descriptors stay flat over repeated requests.
TEST_F(Http2Transfer, EveryOutcomeLeavesNothingBehind) {
  struct Case {
    const char* path;
    std::chrono::seconds stall_window;
    TransportOutcome expected;
    int repeats;
  };
  const Case cases[] = {
      {"/ok", std::chrono::seconds(60), TransportOutcome::kComplete, 5},
      {"/stall", std::chrono::seconds(1), TransportOutcome::kLimitPassed, 3},
      // Over HTTP/1.1 a body short of its length on a connection kept open
      // is a stall: nothing tells it ended.
      {"/short", std::chrono::seconds(1), TransportOutcome::kLimitPassed, 3},
      {"/cut", std::chrono::seconds(120), TransportOutcome::kBodyFailed, 5},
      {"/flood", std::chrono::seconds(120), TransportOutcome::kRequestFailed, 3},
  };
  for (const bool http1_only : {false, true}) {
    const std::unique_ptr<SpawnedServer> server = start_server(http1_only);
    ASSERT_GT(server->port(), 0) << "the HTTP/2 test server did not start";
    const char* protocol = http1_only ? "1.1" : "2 offered";
    // The first request loads what every later one shares (the TLS backend,
    // the resolver), which stays. The transport asks for HTTP/1.1 even
    // where HTTP/2 is offered.
    const Sent first = send(server->url("/ok"), std::chrono::seconds(60));
    ASSERT_EQ(first.outcome, TransportOutcome::kComplete) << outcome_name(first.outcome);
    ASSERT_EQ(Json::parse(first.body).value("version", ""), "1.1");
    for (const Case& c : cases) {
      const int before = open_descriptors();
      for (int i = 0; i < c.repeats; ++i) {
        const Sent sent = send(server->url(c.path), c.stall_window);
        EXPECT_EQ(outcome_name(sent.outcome), std::string(outcome_name(c.expected)))
            << c.path << ", HTTP/" << protocol;
      }
      EXPECT_EQ(open_descriptors(), before) << c.path << ", HTTP/" << protocol;
    }
  }
}

// The page's credentials go to the origin it named and no further: dropped
// for the rest of the chain once a redirect leaves the scheme, host and port,
// even when the chain comes back; other headers travel on.
TEST_F(Http2Transfer, CredentialsStayWithTheirOrigin) {
  const std::unique_ptr<SpawnedServer> first = start_server(false);
  const std::unique_ptr<SpawnedServer> second = start_server(false);
  ASSERT_GT(first->port(), 0);
  ASSERT_GT(second->port(), 0);
  auto via = [](const std::string& to) {
    std::string encoded;
    for (char c : to) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-') {
        encoded += c;
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
        encoded += hex;
      }
    }
    return "/to?" + encoded;
  };
  const HeaderList headers = {{"Authorization", "Bearer page-token"},
                              {"cookie", "session=page"},
                              {"Proxy-Authorization", "Basic cGFnZQ=="},
                              {"X-Other", "kept"}};
  TransferSettings settings;
  settings.user_agent = "quintara-updater/0.5.0";
  settings.timeout = std::chrono::milliseconds(30000);
  settings.no_proxy = true;
  settings.extra_trusted_pem = read_file(kKeys / "ca.pem");

  struct Hop {
    const SpawnedServer* server;
    bool credentials;
  };
  struct Case {
    const char* what;
    std::string url;
    std::vector<Hop> hops;
  };
  const Case cases[] = {
      {"same origin", first->url(via(first->url("/ok"))), {{&*first, true}, {&*first, true}}},
      {"to another port",
       first->url(via(second->url("/ok"))),
       {{&*first, true}, {&*second, false}}},
      {"to another port and back",
       first->url(via(second->url(via(first->url("/ok"))))),
       {{&*first, true}, {&*second, false}, {&*first, false}}},
      {"to another host name, same address",
       first->url(via("https://localhost:" + std::to_string(first->port()) + "/ok")),
       {{&*first, true}, {&*first, false}}},
  };
  for (const Case& c : cases) {
    const HttpGetCallbacks callbacks{.on_head = [](const HttpResponseHead&) { return true; },
                                     .on_chunk = [](std::string_view) {}};
    const HttpGetOutcome outcome = http_get(settings, c.url, headers, callbacks);
    const auto* head = std::get_if<HttpResponseHead>(&outcome);
    ASSERT_NE(head, nullptr) << c.what << ": " << std::get<HttpError>(outcome).text();
    EXPECT_EQ(head->status, 200) << c.what;

    // Each server's record, in the order it was asked.
    std::map<const SpawnedServer*, Json> records;
    std::map<const SpawnedServer*, size_t> next;
    for (const SpawnedServer* server : {&*first, &*second}) {
      std::string body;
      const HttpGetCallbacks read_all{
          .on_head = [](const HttpResponseHead&) { return true; },
          .on_chunk = [&](std::string_view chunk) { body.append(chunk); },
      };
      ASSERT_TRUE(std::holds_alternative<HttpResponseHead>(
          http_get(settings, server->url("/seen"), {}, read_all)));
      records[server] = Json::parse(body);
    }
    size_t total = 0;
    for (const auto& [server, record] : records) total += record.size();
    EXPECT_EQ(total, c.hops.size()) << c.what;
    for (size_t i = 0; i < c.hops.size(); ++i) {
      const Hop& hop = c.hops[i];
      const Json& record = records[hop.server];
      ASSERT_LT(next[hop.server], record.size()) << c.what << ", hop " << i;
      const Json& seen = record[next[hop.server]++];
      const std::string where = std::string(c.what) + ", hop " + std::to_string(i);
      EXPECT_EQ(seen["other"], "kept") << where;
      if (hop.credentials) {
        EXPECT_EQ(seen["authorization"], "Bearer page-token") << where;
        EXPECT_EQ(seen["cookie"], "session=page") << where;
        EXPECT_EQ(seen["proxy_authorization"], "Basic cGFnZQ==") << where;
      } else {
        EXPECT_TRUE(seen["authorization"].is_null()) << where;
        EXPECT_TRUE(seen["cookie"].is_null()) << where;
        EXPECT_TRUE(seen["proxy_authorization"].is_null()) << where;
      }
    }
  }
}

}  // namespace
}  // namespace qos::update
