/*
 * Checks the settings the shell derives from a deployment, using the shared panel deployment as
 * input. The tests read back the main window, the product identity and the updater entry, and one
 * passes that entry on to the updater's own loader to see that the two agree. The deployment is
 * changed in one test alone, to try an endpoint without encryption.
 */
#include "shell/settings/shell_settings.h"

#include <gtest/gtest.h>

#include "unit/shell/panel_deployment.h"
#include "update/updater_settings.h"

namespace qos::shell {
namespace {

TEST(ShellSettings, MainWindowHasTheBuildValues) {
  ShellSettings s = make_shell_settings(panel_deployment());
  // The window is read by index below, so a different count must stop the test.
  ASSERT_EQ(s.windows.size(), 1u);
  const WindowSettings& w = s.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "https://panel.example.com/");
  EXPECT_EQ(w.title, "Quintara OS");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 832);
  EXPECT_EQ(w.min_width, 960);
  EXPECT_EQ(w.min_height, 640);
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_TRUE(w.center);
  EXPECT_EQ(w.devtools, false);
  EXPECT_TRUE(w.create && w.visible && w.resizable && w.drag_drop_enabled);
  // The lookup returns a pointer into the settings' own list, not a copy, so it is usable while
  // the settings live and the list is unchanged. An unknown label gives null.
  EXPECT_EQ(s.window("main"), &s.windows[0]);
  EXPECT_EQ(s.window("other"), nullptr);
}

TEST(ShellSettings, IdentityAndPackageFacts) {
  ShellSettings s = make_shell_settings(panel_deployment());
  EXPECT_EQ(s.product_name, "Quintara OS");
  EXPECT_EQ(s.version, "0.5.0");
  EXPECT_EQ(s.identifier, "com.zarvelin.quintaraos");
  EXPECT_EQ(s.package.name, "Quintara OS");
  EXPECT_EQ(s.package.package_name, "quintara-desktop");
  EXPECT_EQ(s.package.authors.size(), 3u);
  EXPECT_FALSE(s.security.freeze_prototype);
}

TEST(ShellSettings, ServiceSettingsHoldOnlyTheUpdaterEntry) {
  ShellSettings s = make_shell_settings(panel_deployment());
  // The whole object is compared, so an additional service or updater key fails the test too.
  Json expected = Json::parse(R"({"updater": {
      "endpoints": ["https://panel.example.com/downloads/latest.json"],
      "pubkey": "cHVia2V5",
      "windows": {"installMode": "passive"}}})");
  EXPECT_EQ(s.service_settings, expected);
}

// Only a build configured for plain transport lets its updater read an
// endpoint in clear; every other build's loader refuses it.
TEST(ShellSettings, PlainEndpointLoadsOnlyWithTheInsecureTransportFlag) {
  Deployment deployment = panel_deployment();
  deployment.update_endpoint = "http://127.0.0.1:8080/downloads/latest.json";
  for (bool insecure : {false, true}) {
    deployment.update_insecure_transport = insecure;
    // The flag can reach the loader just through this JSON, so the test covers both the writing
    // and the reading of it. Without the flag even a loopback address is refused.
    const Json updater = make_shell_settings(deployment).service_settings["updater"];
    Result<update::UpdaterSettings> loaded = update::UpdaterSettings::from_json(updater);
    // Stops on a mismatch, because the error may be read only from a failed result.
    ASSERT_EQ(loaded.ok(), insecure) << updater.dump();
    if (!insecure) {
      EXPECT_EQ(loaded.error().message,
                "The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
}

TEST(ShellSettings, OriginOfRootAddress) {
  // The origin drops the closing slash and keeps an explicit port.
  EXPECT_EQ(origin_of("https://panel.example.com/"), "https://panel.example.com");
  EXPECT_EQ(origin_of("https://127.0.0.1:47443/"), "https://127.0.0.1:47443");
}

TEST(ShellSettings, MainWindowFollowsTheDesktopAppearance) {
  // An unset theme leaves the choice to the desktop's setting.
  EXPECT_EQ(make_shell_settings(panel_deployment()).windows[0].theme, std::nullopt);
}

}  // namespace
}  // namespace qos::shell
