#pragma once
// The build constants of the core configuration. The addresses and keys that
// differ per build come from CMake cache options (novra-core/build_info.hpp;
// placeholders under the reserved ".invalid" domain by default); the settings
// "cloudUrl" and "cloudPublishableKey" override the cloud pair at run time.
#include <string_view>

#include "novra-core/json_write.hpp"
#include "novra-plugins/install_source.hpp"

namespace novra::app {

inline constexpr std::string_view kProductName = "Novra";
inline constexpr std::string_view kEngineApiVersion = "0.28.0";
inline constexpr std::string_view kAppUpdateFeedPath = "/v1/app-update/latest.json";
inline constexpr std::string_view kAppUpdateProgressEvent = "appUpdateProgress";
using novra::plugins::kCloudChipFilesPath;
inline constexpr std::string_view kDesktopDownloadWindowsPath = "";
inline constexpr std::string_view kDesktopDownloadMacPath = "/storage/v1/object/public/downloads/Novra-latest.dmg";

std::string_view default_server_url();
std::string_view cloud_url();
std::string_view cloud_publishable_key();
std::string_view cloud_signup_url();
std::string_view chip_signing_pubkey();

// The record get_host_config answers, members in written order.
struct AppConfig {};
void write_json(core::json::Writer& w, const AppConfig&);

}  // namespace novra::app
