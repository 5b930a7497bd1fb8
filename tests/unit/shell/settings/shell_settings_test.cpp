#include "shell/settings/shell_settings.h"

#include <gtest/gtest.h>

#include "unit/shell/panel_deployment.h"
#include "update/updater_settings.h"

namespace qos::shell {
namespace {

TEST(ShellSettings, MainWindowHasTheBuildValues) {
  ShellSettings s = make_shell_settings(panel_deployment());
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
  EXPECT_FALSE(w.incognito);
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
  EXPECT_FALSE(s.global_page_api);
  EXPECT_FALSE(s.security.freeze_prototype);
  EXPECT_EQ(s.bundle_icons.size(), 5u);
}

TEST(ShellSettings, ServiceSettingsHoldOnlyTheUpdaterEntry) {
  ShellSettings s = make_shell_settings(panel_deployment());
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
    const Json updater = make_shell_settings(deployment).service_settings["updater"];
    Result<update::UpdaterSettings> loaded = update::UpdaterSettings::from_json(updater);
    ASSERT_EQ(loaded.ok(), insecure) << updater.dump();
    if (!insecure) {
      EXPECT_EQ(loaded.error().message,
                "The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
}

TEST(ShellSettings, OriginOfRootAddress) {
  EXPECT_EQ(origin_of("https://panel.example.com/"), "https://panel.example.com");
  EXPECT_EQ(origin_of("https://127.0.0.1:47443/"), "https://127.0.0.1:47443");
}

TEST(WindowSettings, DefaultsForMissingKeys) {
  auto w = WindowSettings::from_json(Json::object());
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->label, "main");
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->width, 800);
  EXPECT_EQ(w->height, 600);
  EXPECT_FALSE(w->min_width.has_value());
  EXPECT_FALSE(w->center);
  EXPECT_FALSE(w->devtools.has_value());
  EXPECT_TRUE(w->create);
  EXPECT_EQ(w->title_bar_style, "visible");
}

TEST(WindowSettings, CamelAndHyphenatedKeysMeanTheSame) {
  for (const char* text : {R"({"minWidth": 960, "alwaysOnTop": true, "dragDropEnabled": false})",
                           R"({"min-width": 960, "always-on-top": true, "drag-drop-enabled": false})"}) {
    auto w = WindowSettings::from_json(Json::parse(text));
    ASSERT_TRUE(w.ok()) << text;
    EXPECT_EQ(w->min_width, 960) << text;
    EXPECT_TRUE(w->always_on_top) << text;
    EXPECT_FALSE(w->drag_drop_enabled) << text;
  }
}

TEST(WindowSettings, WrongTypeAndNonObjectFail) {
  auto wrong = WindowSettings::from_json(Json::parse(R"({"width": "wide"})"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error().message.find("width"), std::string::npos);
  EXPECT_FALSE(WindowSettings::from_json(Json::array()).ok());
  auto null_optional = WindowSettings::from_json(Json::parse(R"({"minWidth": null})"));
  ASSERT_TRUE(null_optional.ok());
  EXPECT_FALSE(null_optional->min_width.has_value());
}

TEST(WindowSettings, ThemeIsLightDarkOrAbsent) {
  EXPECT_EQ(WindowSettings::from_json(Json::object())->theme, std::nullopt);
  EXPECT_EQ(WindowSettings::from_json(Json::parse(R"({"theme": null})"))->theme, std::nullopt);
  EXPECT_EQ(WindowSettings::from_json(Json::parse(R"({"theme": "dark"})"))->theme, Theme::kDark);
  EXPECT_EQ(WindowSettings::from_json(Json::parse(R"({"theme": "light"})"))->theme, Theme::kLight);
  for (const char* text : {R"({"theme": "Dark"})", R"({"theme": ""})", R"({"theme": "auto"})",
                           R"({"theme": 1})", R"({"theme": true})"}) {
    auto w = WindowSettings::from_json(Json::parse(text));
    ASSERT_FALSE(w.ok()) << text;
    EXPECT_NE(w.error().message.find("`theme`"), std::string::npos) << text;
  }
}

TEST(ShellSettings, MainWindowFollowsTheDesktopAppearance) {
  EXPECT_EQ(make_shell_settings(panel_deployment()).windows[0].theme, std::nullopt);
}

}  // namespace
}  // namespace qos::shell
