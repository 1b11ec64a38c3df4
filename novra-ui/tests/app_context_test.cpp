/*
 * Builds the application context and pins what the rest of the program reads from it: identity,
 * main window, plugin settings, manifests, access table and embedded files. The exact values and
 * counts are part of the tests, so a deliberate change to the configuration has to be repeated
 * here.
 */
#include "novra-ui/app_context.hpp"

#include <gtest/gtest.h>

#include "novra-core/build_info.hpp"

namespace novra::ui {
namespace {

TEST(AppContext, MainWindowAndIdentity) {
  const AppContext ctx = build_app_context();
  EXPECT_EQ(ctx.config.product_name, "Novra");
  EXPECT_EQ(ctx.config.version, core::app_version());
  EXPECT_EQ(ctx.config.identifier, "studio.quorvadel.novra");
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig* main = ctx.window("main");
  // Stops the test here if the window is missing, since the lines below dereference the pointer.
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Novra");
  EXPECT_EQ(main->width, 1280);
  EXPECT_EQ(main->height, 820);
  EXPECT_EQ(main->min_width, 760);
  EXPECT_EQ(main->min_height, 580);
  EXPECT_FALSE(main->max_width.has_value());
  EXPECT_FALSE(main->center);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(main->background, (Rgb{0x0B, 0x0D, 0x11}));
  EXPECT_TRUE(main->drag_drop_enabled);
  EXPECT_FALSE(main->use_https_scheme);
  EXPECT_FALSE(ctx.config.csp.has_value());
  const SemVer& v = ctx.package.version;
  // Rebuilds the text from the parsed parts: 1, 2, 3 with the pre-release "beta.1" gives
  // "1.2.3-beta.1", and without one there is no hyphen.
  EXPECT_EQ(std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) +
                (v.pre.empty() ? "" : "-" + v.pre),
            ctx.config.version);
  EXPECT_EQ(v.build, "");
  EXPECT_EQ(ctx.package.crate_name, "app");
  ASSERT_NE(ctx.assets, nullptr);
  EXPECT_TRUE(ctx.assets->contains("/index.html"));
}

TEST(AppContext, OnlyTheUpdaterHasPluginSettings) {
  const AppContext ctx = build_app_context();
  EXPECT_FALSE(ctx.plugin_config("dialog").has_value());
  EXPECT_FALSE(ctx.plugin_config("").has_value());
  auto updater = ctx.plugin_config("updater");
  ASSERT_TRUE(updater.has_value());
  // Counted before the lookups below, because operator[] on a mutable JSON object would add a
  // missing key.
  ASSERT_EQ(updater->size(), 3u);
  const std::string endpoint = (*updater)["endpoints"].at(0);
  EXPECT_EQ((*updater)["endpoints"].size(), 1u);
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/storage/v1/object/public/downloads/updates/stable/{{target}}-{{arch}}/latest.json"));
  EXPECT_EQ((*updater)["windows"], (nlohmann::json{{"installMode", "passive"}}));
  EXPECT_EQ((*updater)["pubkey"], std::string(chip_signing_pubkey()));
}

// The context carries the shell's manifests and the table built from them.
TEST(AppContext, CarriesTheManifestsAndTheAccessTable) {
  const AppContext ctx = build_app_context();
  // Adding or removing a manifest changes this count and may change the first or last name checked
  // next.
  EXPECT_EQ(ctx.manifests.size(), 17u);
  EXPECT_EQ(ctx.manifests.begin()->first, "autostart");
  EXPECT_EQ(ctx.manifests.rbegin()->first, "updater");
  EXPECT_EQ(ctx.access.allowed.size(), 121u);
  EXPECT_TRUE(ctx.access.allowed.contains("plugin:app|version"));
  EXPECT_FALSE(ctx.access.allowed.contains("plugin:autostart|enable"));
  EXPECT_TRUE(ctx.access.family_scopes.contains("opener"));
}

TEST(AppContext, SameOnEveryBuild) {
  const AppContext a = build_app_context();
  const AppContext b = build_app_context();
  EXPECT_EQ(a.config.plugins, b.config.plugins);
  EXPECT_EQ(a.config.icons, b.config.icons);
  // Compares the pointers, so both contexts must refer to the same table, not merely to equal
  // ones.
  EXPECT_EQ(a.assets, b.assets);
}

}  // namespace
}  // namespace novra::ui
