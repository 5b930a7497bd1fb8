#include "update/buscar_actualizacion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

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
      {"nothing listens", Json{{"endpoints", {"https://127.0.0.1:1/downloads/latest.json"}}, {"pubkey", ""}},
       "0.5.0"},
      {"no endpoints", Json{{"endpoints", Json::array()}, {"pubkey", ""}}, "0.5.0"},
      {"plain http endpoint", Json{{"endpoints", {"http://127.0.0.1:1/latest.json"}}, {"pubkey", ""}},
       "0.5.0"},
      {"no settings at all", Json(), "0.5.0"},
      {"unreadable own version", Json{{"endpoints", {"https://127.0.0.1:1/l.json"}}, {"pubkey", ""}},
       "five"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> touched{0};
    UpdateTaskApp app;
    app.updater_settings = c.settings;
    app.version = c.version;
    app.run_privileged = [&](const std::string&) { return ++touched, false; };
    app.relaunch.on_main_thread = [&] { return ++touched, false; };
    app.relaunch.request_exit = [&](int) { return ++touched, true; };
    app.relaunch.clear_resources = [&] { ++touched; };
    app.relaunch.replace_process = [&] { ++touched; };

    auto started = std::chrono::steady_clock::now();
    buscar_actualizacion(app);

    EXPECT_EQ(touched.load(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  }
}

}  // namespace
}  // namespace qos::update
