#include "novra-ui/app_context.hpp"

#include <charconv>

#include "novra-core/build_info.hpp"
#include "shell/access/capabilities.hpp"
#include "shell/access/family_manifests.hpp"

namespace novra::ui {

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : config.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

std::optional<nlohmann::json> AppContext::plugin_config(std::string_view name) const {
  auto it = config.plugins.find(std::string(name));
  if (it == config.plugins.end()) return std::nullopt;
  return it->second;
}

std::string_view default_cloud_url() { return core::cloud_url(); }
std::string_view chip_signing_pubkey() { return core::chip_signing_pubkey(); }

// The build's version, which its configuration checked to be
// MAJOR.MINOR.PATCH with an optional "-pre.release" and no build metadata.
static SemVer parsed_version(std::string_view text) {
  SemVer v;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::uint64_t* part : {&v.major, &v.minor, &v.patch}) {
    at = std::from_chars(at, end, *part).ptr;
    if (at != end && *at == '.') ++at;
  }
  if (at != end && *at == '-') v.pre.assign(at + 1, end);
  return v;
}

AppContext build_app_context() {
  AppContext ctx;
  AppConfig& c = ctx.config;
  c.product_name = "Novra";
  c.version = std::string(core::app_version());
  c.identifier = "studio.quorvadel.novra";

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Novra";
  main.width = 1280;
  main.height = 820;
  main.min_width = 760;
  main.min_height = 580;
  main.background = {11, 13, 17};
  c.windows.push_back(std::move(main));

  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

  std::string endpoint(default_cloud_url());
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  endpoint += kUpdaterFeedPath;
  c.plugins["updater"] = nlohmann::json{
      {"endpoints", nlohmann::json::array({endpoint})},
      {"pubkey", std::string(chip_signing_pubkey())},
      {"windows", {{"installMode", "passive"}}},
  };

  ctx.assets = &embedded_assets();

  ctx.package.name = "Novra";
  ctx.package.version = parsed_version(c.version);
  ctx.package.authors = "you";
  ctx.package.description = "Novra desktop workspace";
  ctx.package.crate_name = "app";

  ctx.manifests = shell::access::build_permission_manifests();
  ctx.access = shell::access::build_access_table(ctx.manifests);
  return ctx;
}

}  // namespace novra::ui
