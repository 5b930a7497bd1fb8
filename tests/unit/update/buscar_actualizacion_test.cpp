/*
 * Runs the start-up update task to its end and checks that it neither installs nor relaunches. The
 * hooks for the administrator, the main loop and the relaunch all raise one counter, so a zero
 * after the call proves that none of them ran. The second test serves its manifest from a local
 * server, whose list of requests also shows how far the task got: to the manifest alone, or on to
 * the package.
 */
#include "update/buscar_actualizacion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "unit/update/loopback_http_server.h"

namespace qos::update {
namespace {

// Every way the task can end before an installation ends it quietly: no
// relaunch, nothing asked of the loop or the administrator.
TEST(BuscarActualizacion, EndsSilentlyWhenNothingCanBeInstalled) {
  struct Case {
    const char* name;
    Json settings;
    const char* version;
  } cases[] = {
      {"nothing listens",
       Json{{"endpoints", {"https://127.0.0.1:1/downloads/latest.json"}}, {"pubkey", ""}}, "0.5.0"},
      {"no endpoints", Json{{"endpoints", Json::array()}, {"pubkey", ""}}, "0.5.0"},
      {"plain http endpoint",
       Json{{"endpoints", {"http://127.0.0.1:1/latest.json"}}, {"pubkey", ""}}, "0.5.0"},
      {"no settings at all", Json(), "0.5.0"},
      {"unreadable own version",
       Json{{"endpoints", {"https://127.0.0.1:1/l.json"}}, {"pubkey", ""}}, "five"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> touched{0};
    UpdateTaskApp app;
    app.updater_settings = c.settings;
    app.version = c.version;
    // The comma counts the call first and then returns false, so a hook that did run would leave
    // its mark even though it reports failure.
    app.run_privileged = [&](const ElevatedCall&) { return ++touched, false; };
    app.relaunch.on_main_thread = [&] { return ++touched, false; };
    app.relaunch.request_exit = [&](int) { return ++touched, true; };
    app.relaunch.clear_resources = [&] { ++touched; };
    app.relaunch.replace_process = [&] { ++touched; };

    auto started = std::chrono::steady_clock::now();
    buscar_actualizacion(app);

    EXPECT_EQ(touched.load(), 0);
    // Turns a long wait, say on the port where nothing listens, into a failure, though only once
    // the task has returned.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  }
}

// The start-up task meets the same hostile manifests as the page's check: a
// deep one is refused, a wide one read; either way the task ends quietly
// (the wide one's package is not there).
TEST(BuscarActualizacion, DeepAndWideManifestsEndItQuietly) {
  using testing::CannedResponse;
  using testing::LoopbackHttpServer;
  using testing::RecordedRequest;
  std::string wide = "[";
  // Puts a comma before each element but the first, giving "[{},{},...]": very many values, but
  // nested just two deep.
  for (int i = 0; i < 100000; ++i) wide += i ? ",{}" : "{}";
  wide += "]";
  // The middle case opens kMaxJsonDepth arrays inside the manifest's own object, and that object
  // is the one level that passes the bound.
  struct Case {
    const char* name;
    std::string extra;
    // True where the manifest must be read and its package then asked for.
    bool package_asked;
  } cases[] = {
      {"200000 arrays deep", std::string(200000, '[') + std::string(200000, ']'), false},
      {"one level past the bound",
       std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), false},
      {"100000 elements", wide, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string manifest;
    // The handler refers to the manifest instead of copying it, because the text is filled in
    // afterwards: it contains the server's own address, which is known only once the server
    // exists. No request comes before the task runs.
    LoopbackHttpServer server([&](const RecordedRequest& request) {
      return request.target == "/latest.json" ? CannedResponse::json(manifest)
                                              : CannedResponse::status_only(404, "Not Found");
    });
    // The offered 0.5.1 is above the 0.5.0 set below, so a manifest that can be read does lead to
    // a download.
    manifest = R"({"version": "0.5.1", "url": ")" + server.url("/package.tar.gz") +
               R"(", "signature": "s", "extra": )" + c.extra + "}";
    std::atomic<int> touched{0};
    UpdateTaskApp app;
    app.updater_settings = Json{{"endpoints", {server.url("/latest.json")}},
                                {"pubkey", ""},
                                {"dangerousInsecureTransportProtocol", true}};
    app.version = "0.5.0";
    app.run_privileged = [&](const ElevatedCall&) { return ++touched, false; };
    app.relaunch.on_main_thread = [&] { return ++touched, false; };
    app.relaunch.request_exit = [&](int) { return ++touched, true; };
    app.relaunch.clear_resources = [&] { ++touched; };
    app.relaunch.replace_process = [&] { ++touched; };

    buscar_actualizacion(app);

    EXPECT_EQ(touched.load(), 0);
    size_t checks = 0;
    size_t packages = 0;
    for (const RecordedRequest& request : server.requests()) {
      // A comparison adds 1 when the target matches and 0 when it does not.
      checks += request.target == "/latest.json";
      packages += request.target == "/package.tar.gz";
    }
    EXPECT_EQ(checks, 1u);
    // A refused manifest must lead to no package request at all. The wide one leads to exactly
    // one, which the server answers with 404, and that ends the task.
    EXPECT_EQ(packages, c.package_asked ? 1u : 0u);
  }
}

}  // namespace
}  // namespace qos::update
