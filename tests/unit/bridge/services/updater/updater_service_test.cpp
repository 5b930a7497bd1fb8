/*
 * Drives the updater commands against a local HTTP server and a small bundle directory. A check
 * stores an update and answers its id, a download takes that id and stores the verified package
 * under a second one, and an install needs both. The fixture keeps one host for the whole test,
 * because its resource tables carry these ids from call to call and its channel collects the
 * download events. Most tests therefore publish a release first, then check, then go on with the
 * id.
 */
#include "bridge/services/updater/updater_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "unit/bridge/recording_host.h"
#include "unit/update/loopback_http_server.h"
#include "update/base64.h"

namespace qos::bridge::updater {
namespace {

namespace fs = std::filesystem;
using bridge::testing::RecordingHost;
using update::testing::CannedResponse;
using update::testing::LoopbackHttpServer;
using update::testing::RecordedRequest;

// Binary mode keeps every byte, which the signature depends on. A file that cannot be opened gives
// an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// These constants are built in the order written, when the program starts. The signature and the
// key are the whole text of their files in base64, as the manifest and the settings carry them.
const std::string kPackage = read_file(QOS_TEST_MINISIGN_PACKAGE);
const std::string kSignature =
    update::encode_base64(read_file(std::string(QOS_TEST_MINISIGN_DIR) + "/prehashed.minisig"));
const std::string kPubkey =
    update::encode_base64(read_file(std::string(QOS_TEST_MINISIGN_DIR) + "/key.pub"));

// A release server whose routes are set once its address is known.
class ReleaseServer {
 public:
  // The handler looks the path up anew for each request, under the same lock as `route`, so a test
  // may change a route between calls. A path without a route is answered with 404.
  ReleaseServer()
      : server_([this](const RecordedRequest& request) {
          std::lock_guard lock(mutex_);
          auto it = routes_.find(request.target);
          return it == routes_.end() ? CannedResponse::status_only(404, "Not Found") : it->second;
        }) {}

  // Replaces the response if the path already has one.
  void route(const std::string& path, CannedResponse response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  // Compares the request target exactly, so a path with a query would not be found under the bare
  // path.
  std::vector<RecordedRequest> requests_for(const std::string& path) const {
    std::vector<RecordedRequest> found;
    for (const auto& request : server_.requests()) {
      if (request.target == path) found.push_back(request);
    }
    return found;
  }

  // A manifest for `version` with two platform entries, so a custom target
  // shows in which package is fetched, and both packages in two pieces.
  void publish(const std::string& version, const std::string& linux_package = kPackage) {
    // Both entries carry the signature of `kPackage`. Passing other bytes as `linux_package` thus
    // gives a release whose Linux download fails verification while the other one still passes.
    const Json manifest = {
        {"version", version},
        {"notes", "Arreglos"},
        {"pub_date", "2026-12-01T09:30:00.50+01:00"},
        {"platforms",
         {{"linux-x86_64", {{"url", url("/linux.bin")}, {"signature", kSignature}}},
          {"darwin-universal", {{"url", url("/darwin.bin")}, {"signature", kSignature}}}}},
    };
    route("/latest.json", CannedResponse::json(manifest.dump()));
    route("/linux.bin", in_pieces(linux_package));
    route("/darwin.bin", in_pieces(kPackage));
  }

  // Cuts at half the size, rounded down: 5 bytes become pieces of 2 and 3.
  static CannedResponse in_pieces(const std::string& bytes) {
    CannedResponse response;
    const size_t half = bytes.size() / 2;
    response.chunks = {bytes.substr(0, half), bytes.substr(half)};
    return response;
  }

 private:
  // The server comes last because its handler uses the two fields above. Members are destroyed in
  // reverse order, so it is gone before the lock and the routes are.
  std::mutex mutex_;
  std::map<std::string, CannedResponse> routes_;
  LoopbackHttpServer server_;
};

// `[[name, value], ...]` as the page sends it; a brace list would become an object.
Json pairs(std::vector<std::pair<std::string, std::string>> list) {
  Json out = Json::array();
  for (auto& [name, value] : list) out.push_back(Json::array({name, value}));
  return out;
}

// Gives each test a server, a host, a bundle of its own and a service that has been set up as
// version 0.5.0 on linux x86_64.
class UpdaterServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run side by side out of each other's
    // directory. Whatever an earlier run left there is removed first.
    bundle_ = fs::temp_directory_path() /
              ("qos-updater-service-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(bundle_);
    fs::create_directories(bundle_);
    std::ofstream(bundle_ / "quintara-os") << "old build";
    service_ = make_updater_service({
        .version = "0.5.0",
        .environment = [this]() -> Result<update::CheckEnvironment> {
          return update::CheckEnvironment{
              {"linux", "x86_64"}, update::PackageKind::kApp, bundle_, "", {}};
        },
        .run_privileged = [this](const update::ElevatedCall&) { return ++privileged_runs_, false; },
    });
    // The settings are built here because the server's address is not known before it runs.
    // `publish` must supply /latest.json before the first check, or the server answers 404.
    Json settings = {{"endpoints", {server_.url("/latest.json")}},
                     {"pubkey", kPubkey},
                     {"dangerousInsecureTransportProtocol", true}};
    // `ASSERT_TRUE` in `SetUp` stops the test body from running with a service that was not set
    // up.
    Result<void> setup = service_.setup(settings);
    ASSERT_TRUE(setup.ok()) << setup.error().message;
  }
  void TearDown() override { fs::remove_all(bundle_); }

  // The answer as JSON text, or the failure text.
  std::string call(const std::string& command, Json body) {
    // Every call goes to the same `host_` under the label "main"; a fresh host would not know the
    // ids handed out before.
    CommandCall call({.service = "updater",
                      .command = command,
                      .body = std::move(body),
                      .headers = {},
                      .webview_label = "main",
                      .window_label = "main",
                      .scope = {}},
                     host_);
    CommandResult result = service_.find(command)->run(call);
    return result.ok() ? result.json().dump() : result.error().message;
  }
  // Parses without exceptions. A failure text is no JSON, so it is reported through the
  // expectation, and the caller gets a discarded value.
  Json call_json(const std::string& command, Json body) {
    const std::string answer = call(command, std::move(body));
    Json parsed = Json::parse(answer, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << answer;
    return parsed;
  }
  // Gives 0 if the check found no update or failed, so a test that goes on with 0 fails at its
  // next step and does not throw here.
  std::uint32_t checked_rid(Json body = Json::object()) {
    Json description = call_json("check", std::move(body));
    return description.is_object() ? description["rid"].get<std::uint32_t>() : 0;
  }
  // The events sent on the channel with callback id 9, in order.
  std::vector<Json> events() {
    std::vector<Json> found;
    for (const auto& message : host_.channel) {
      // The 9 matches the "__CHANNEL__:9" that the tests pass as `onEvent`. End markers are left
      // out because they carry no event.
      if (message.callback == 9 && !message.end) found.push_back(std::get<Json>(message.message));
    }
    return found;
  }

  ReleaseServer server_;
  // Its `tables` are kept by webview label, which is why the tests look under "main".
  RecordingHost host_;
  Service service_;
  fs::path bundle_;
  // Counts the requests to run something with elevated rights. Each is answered with false, so
  // nothing is really run.
  int privileged_runs_ = 0;
};

TEST_F(UpdaterServiceTest, Declaration) {
  EXPECT_EQ(service_.name, "updater");
  std::vector<std::string> names;
  for (const Command& c : service_.commands) {
    names.push_back(c.name);
    // Each may wait long on a server or on the administrator dialog.
    EXPECT_EQ(c.run_on, RunOn::kSlowWorker) << c.name;
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"check", "download", "install", "download_and_install"}));
  // Plain http without the flag that `SetUp` passes, and an empty key: setup must report failure.
  EXPECT_FALSE(
      service_.setup(Json{{"endpoints", {"http://e.com/latest.json"}}, {"pubkey", ""}}).ok());
}

TEST_F(UpdaterServiceTest, CheckDescribesTheUpdateAndStoresIt) {
  server_.publish("v0.5.1");
  // The description is tidied while `rawJson` is not: the "v" of "v0.5.1" is dropped from
  // `version` but stays in the raw manifest, and the seconds "00.50" are written as "00.5".
  const Json description = call_json("check", Json::object());
  EXPECT_EQ(description["currentVersion"], "0.5.0");
  EXPECT_EQ(description["version"], "0.5.1");
  EXPECT_EQ(description["date"], "2026-12-01T09:30:00.5+01:00");
  EXPECT_EQ(description["body"], "Arreglos");
  EXPECT_EQ(description["rawJson"]["version"], "v0.5.1");
  const auto rid = description["rid"].get<ResourceId>();
  EXPECT_NE(host_.tables["main"].get_any(rid), nullptr);
  // Each check is a resource of its own.
  EXPECT_NE(checked_rid(), rid);
}

TEST_F(UpdaterServiceTest, CheckOptionsTable) {
  struct Case {
    const char* name;
    const char* published;
    Json body;
    std::string answer;  // "update" for any description
  };
  // "null" means that there is no update. Allowing downgrades turns 0.4.9 into one for the running
  // 0.5.0, but the same version is still none. The last timeout, 9223372036854775808, is one more
  // than a signed 64-bit integer can hold.
  const std::vector<Case> cases = {
      {"same version", "0.5.0", Json::object(), "null"},
      {"older version", "0.4.9", Json::object(), "null"},
      {"older version, downgrades allowed", "0.4.9", Json{{"allowDowngrades", true}}, "update"},
      {"same version, downgrades allowed", "0.5.0", Json{{"allowDowngrades", true}}, "null"},
      {"target without an entry", "0.5.1", Json{{"target", "windows-x86_64"}},
       "the platform `windows-x86_64` was not found in the response `platforms` object"},
      {"bad header name", "0.5.1", Json{{"headers", pairs({{"X Bad", "1"}})}},
       "invalid HTTP header name"},
      {"bad header value", "0.5.1", Json{{"headers", pairs({{"X-Ok", "a\nb"}})}},
       "failed to parse header value"},
      {"proxy that does not parse", "0.5.1", Json{{"proxy", "no scheme"}},
       "relative address without a base"},
      {"timeout as text", "0.5.1", Json{{"timeout", "5"}},
       "invalid args `timeout` for command `check`: type must be number, but is string"},
      // Read as a day, not wrapped to a limit that fails at once.
      {"timeout of 2^63 ms", "0.5.1", Json{{"timeout", 9223372036854775808ULL}}, "update"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Overwrites the manifest of the row before; the server and the service are shared by all
    // rows.
    server_.publish(c.published);
    std::string answer = call("check", c.body);
    if (c.answer == "update") {
      EXPECT_TRUE(Json::parse(answer, nullptr, false).is_object()) << answer;
    } else {
      EXPECT_EQ(answer, c.answer);
    }
  }
}

TEST_F(UpdaterServiceTest, DownloadSendsEventsAndStoresTheVerifiedPackage) {
  server_.publish("0.5.1");
  // The environment is linux x86_64, so the package for darwin can only be fetched because the
  // check asked for this target and the stored update remembers it.
  const ResourceId rid = checked_rid({{"target", "darwin-universal"}});
  const std::string answer = call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:9"}});
  const Json package_rid = Json::parse(answer, nullptr, false);
  // Success answers a bare number. A failure text does not parse, so it stops the test here and is
  // printed.
  ASSERT_TRUE(package_rid.is_number_unsigned()) << answer;
  EXPECT_NE(host_.tables["main"].get_any(package_rid.get<ResourceId>()), nullptr);

  // The custom target chose the package.
  EXPECT_EQ(server_.requests_for("/darwin.bin").size(), 1u);
  EXPECT_TRUE(server_.requests_for("/linux.bin").empty());

  const std::vector<Json> seen = events();
  // One start, at least one piece and one end.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(),
            (Json{{"event", "Started"}, {"data", {{"contentLength", kPackage.size()}}}}));
  size_t received = 0;
  // Skips the first and the last event. The number of pieces is left open, since the network may
  // deliver the two chunks split differently; only their sum has to equal the package size.
  for (size_t i = 1; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i]["event"], "Progress");
    received += seen[i]["data"]["chunkLength"].get<size_t>();
  }
  EXPECT_EQ(received, kPackage.size());
  EXPECT_EQ(seen.back(), (Json{{"event", "Finished"}}));
}

TEST_F(UpdaterServiceTest, DownloadHeadersReplaceThoseOfTheCheck) {
  server_.publish("0.5.1");
  // The same name twice, to show which value is sent.
  const ResourceId rid = checked_rid({{"headers", pairs({{"X-Tienda", "1"}, {"X-Tienda", "2"}})}});
  const auto check = server_.requests_for("/latest.json");
  ASSERT_EQ(check.size(), 1u);
  // In a check a later pair of the same name replaces the earlier one.
  EXPECT_EQ(std::count(check[0].header_lines.begin(), check[0].header_lines.end(), "X-Tienda: 2"),
            1);
  EXPECT_EQ(std::count(check[0].header_lines.begin(), check[0].header_lines.end(), "X-Tienda: 1"),
            0);

  // The answer only has to be some text; what counts is the request that the server recorded. The
  // download's headers replace the whole set of the check's, so `X-Tienda` disappears although the
  // new list does not mention it.
  ASSERT_NE(call("download", {{"rid", rid},
                              {"onEvent", "__CHANNEL__:9"},
                              {"headers", pairs({{"X-Channel", "beta"}})}}),
            "");
  const auto download = server_.requests_for("/linux.bin");
  ASSERT_EQ(download.size(), 1u);
  EXPECT_EQ(download[0].header("x-channel"), "beta");
  EXPECT_EQ(download[0].header("x-tienda"), "");

  // Without headers the download repeats the check's.
  ASSERT_NE(call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:9"}}), "");
  // Index 1 is the second download, the one without headers. The stored update still has the
  // check's headers, so the replacement above held for one call only.
  EXPECT_EQ(server_.requests_for("/linux.bin").at(1).header("x-tienda"), "2");
}

TEST_F(UpdaterServiceTest, FailedDownloadStoresNothing) {
  std::string changed = kPackage;
  // Flips the lowest bit of the first byte. The length stays the same, so only the signature can
  // tell the difference.
  changed[0] = static_cast<char>(changed[0] ^ 1);
  server_.publish("0.5.1", changed);
  const ResourceId rid = checked_rid();
  EXPECT_EQ(call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:9"}}),
            "The signature verification failed");
  // Only the update: the next id was never handed out.
  EXPECT_EQ(host_.tables["main"].get_any(rid + 1), nullptr);
  // The event marks the end of the transfer and not a valid package: it is sent here although
  // verification fails. The page has to go by the answer of the call.
  EXPECT_EQ(events().back(), (Json{{"event", "Finished"}}));

  // An empty body still ends with Finished, and with nothing before it.
  host_.channel.clear();
  server_.route("/linux.bin", CannedResponse{});
  EXPECT_NE(call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:9"}}), "");
  EXPECT_EQ(events(), (std::vector<Json>{{{"event", "Finished"}}}));
}

TEST_F(UpdaterServiceTest, ResourceIdsAreCheckedByKind) {
  server_.publish("0.5.1");
  const ResourceId update_rid = checked_rid();
  const std::string package_answer =
      call("download", {{"rid", update_rid}, {"onEvent", "__CHANNEL__:9"}});
  const ResourceId package_rid = Json::parse(package_answer).get<ResourceId>();
  struct Case {
    const char* name;
    const char* command;
    Json body;
    std::string answer;
  };
  // Updates and packages share one table, so an id can exist and still be of the wrong kind. That
  // gives the same message as an id that was never handed out.
  const std::vector<Case> cases = {
      {"unknown update",
       "download",
       {{"rid", 77}, {"onEvent", "__CHANNEL__:9"}},
       "The resource id 77 is invalid."},
      {"package as update",
       "download",
       {{"rid", package_rid}, {"onEvent", "__CHANNEL__:9"}},
       "The resource id " + std::to_string(package_rid) + " is invalid."},
      {"package as update",
       "download_and_install",
       {{"rid", package_rid}, {"onEvent", "__CHANNEL__:9"}},
       "The resource id " + std::to_string(package_rid) + " is invalid."},
      {"update as package",
       "install",
       {{"updateRid", update_rid}, {"bytesRid", update_rid}},
       "The resource id " + std::to_string(update_rid) + " is invalid."},
      {"unknown update to install",
       "install",
       {{"updateRid", 78}, {"bytesRid", package_rid}},
       "The resource id 78 is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.command, c.body), c.answer);
  }
  // Another webview's table holds none of them.
  RecordingHost other;
  // Both ids are valid under "main" but unknown to this host. The message names the update's id,
  // which shows that it is looked up before the package's.
  CommandCall from_other({.service = "updater",
                          .command = "install",
                          .body = Json{{"updateRid", update_rid}, {"bytesRid", package_rid}},
                          .headers = {},
                          .webview_label = "other",
                          .window_label = "other",
                          .scope = {}},
                         other);
  EXPECT_EQ(service_.find("install")->run(from_other).error().message,
            "The resource id " + std::to_string(update_rid) + " is invalid.");
}

TEST_F(UpdaterServiceTest, EveryArgumentIsReadBeforeTheFirstStep) {
  // An unknown rid is a step's failure; a malformed channel is an argument's,
  // and wins whatever the rid is.
  const std::string channel_text =
      "invalid channel value `nope`, expected a string in the `__CHANNEL__:ID` format";
  for (const char* command : {"download", "download_and_install"}) {
    SCOPED_TRACE(command);
    // The rid is wrong as well, yet the channel's message is the answer.
    EXPECT_EQ(call(command, {{"rid", 77}, {"onEvent", "nope"}}), channel_text);
    // `rfind` with position 0 tests for a prefix. The rest of the text is left open because it
    // names the command, which differs between the two rounds.
    EXPECT_EQ(call(command, {{"rid", 77}, {"onEvent", "__CHANNEL__:9"}, {"timeout", -1}})
                  .rfind("invalid args `timeout` for command `", 0),
              0u);
  }
}

// A hostile endpoint's manifest reaches the page's answer as `rawJson`: one
// nested past the bound is refused as undecodable before anything copies or
// writes it; width is harmless.
TEST_F(UpdaterServiceTest, DeepAndWideManifestsThroughTheCheck) {
  // Leaves the object open after `"extra": `; each case adds its value and the closing brace. This
  // manifest has one address and signature at the top level and no `platforms`.
  const std::string head = R"({"version": "0.5.1", "url": ")" + server_.url("/linux.bin") +
                           R"(", "signature": "s", "extra": )";
  std::string wide = "[";
  // Gives `[[0],[0],...]`, with a comma before every element but the first.
  for (int i = 0; i < 100000; ++i) wide += i ? ",[0]" : "[0]";
  wide += "]";
  // The manifest object is itself one level, so `kMaxJsonDepth - 1` arrays inside it just reach
  // the bound, and `kMaxJsonDepth` arrays go one past it.
  struct Case {
    const char* name;
    std::string extra;
    bool answered;
  } cases[] = {
      {"200000 arrays deep", std::string(200000, '[') + std::string(200000, ']'), false},
      {"one level past the bound",
       std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), false},
      {"at the bound", std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']'),
       true},
      {"100000 elements", wide, true},
  };
  const std::string decode_error =
      "error decoding response body for url (" + server_.url("/latest.json") + ")";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string manifest = head + c.extra + "}";
    server_.route("/latest.json", CannedResponse::json(manifest));
    const std::string answer = call("check", Json::object());
    if (c.answered) {
      const Json description = Json::parse(answer, nullptr, false);
      // Prints only the start of the answer, which can be very long here.
      ASSERT_TRUE(description.is_object()) << answer.substr(0, 200);
      // What is let through must arrive whole, not shortened.
      EXPECT_EQ(description["rawJson"], Json::parse(manifest));
    } else {
      EXPECT_EQ(answer, decode_error);
    }
  }
}

// `rid` is looked up before the download's own headers and time limit are
// judged: whatever else is wrong, an unknown or foreign id answers first.
TEST_F(UpdaterServiceTest, DownloadLooksUpTheResourceBeforeItsOptions) {
  server_.publish("0.5.1");
  const ResourceId update_rid = checked_rid();
  struct Case {
    const char* name;
    Json rid;
    Json headers;
    std::string answer;
  } cases[] = {
      {"unknown rid, bad header name", 77, pairs({{"X Bad", "1"}}),
       "The resource id 77 is invalid."},
      {"unknown rid, bad header value", 77, pairs({{"X-Ok", "a\nb"}}),
       "The resource id 77 is invalid."},
      {"known rid, bad header name", update_rid, pairs({{"X Bad", "1"}}),
       "invalid HTTP header name"},
      {"known rid, bad header value", update_rid, pairs({{"X-Ok", "a\nb"}}),
       "failed to parse header value"},
  };
  // Both commands must judge in the same order, so every case runs through each of them. The rows
  // with a known rid show that the bad headers would fail by themselves.
  for (const char* command : {"download", "download_and_install"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + ": " + c.name);
      EXPECT_EQ(
          call(command, {{"rid", c.rid}, {"onEvent", "__CHANNEL__:9"}, {"headers", c.headers}}),
          c.answer);
    }
  }
  // Nothing was fetched for any of them.
  EXPECT_TRUE(server_.requests_for("/linux.bin").empty());
}

TEST_F(UpdaterServiceTest, FailedInstallKeepsThePackageAndTheBundle) {
  // The installation fails: this test program does not live in the bundle,
  // which holds no application manifest, and the package is no archive.
  server_.publish("0.5.1");
  const ResourceId update_rid = checked_rid();
  // The download must succeed for this test to mean anything: a failure text would make this parse
  // throw.
  const ResourceId package_rid =
      Json::parse(call("download", {{"rid", update_rid}, {"onEvent", "__CHANNEL__:9"}}))
          .get<ResourceId>();
  const std::string answer =
      call("install", {{"updateRid", update_rid}, {"bytesRid", package_rid}});
  // The exact failure text is left open; "null" would mean success.
  EXPECT_NE(answer, "null");
  // Both ids must still resolve after the failure, so that an install can be called again without
  // another download.
  EXPECT_NE(host_.tables["main"].get_any(package_rid), nullptr);
  EXPECT_NE(host_.tables["main"].get_any(update_rid), nullptr);
  // The text that `SetUp` wrote is still there, and the count below shows that no elevated rights
  // were asked for.
  EXPECT_EQ(read_file(bundle_ / "quintara-os"), "old build");
  EXPECT_EQ(privileged_runs_, 0);
}

}  // namespace
}  // namespace qos::bridge::updater
