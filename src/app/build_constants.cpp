#include "src/app/build_constants.hpp"

#include "src/app/engine_event.hpp"

namespace novra::app {

std::string_view default_server_url() { return NOVRA_DEFAULT_SERVER_URL; }
std::string_view cloud_url() { return NOVRA_CLOUD_URL; }
std::string_view cloud_publishable_key() { return NOVRA_CLOUD_PUBLISHABLE_KEY; }
std::string_view cloud_signup_url() { return NOVRA_CLOUD_SIGNUP_URL; }
std::string_view chip_signing_pubkey() { return NOVRA_CHIP_SIGNING_PUBKEY; }

void write_json(core::json::Writer& w, const AppConfig&) {
  w.begin_object()
      .member("productName", kProductName)
      .member("engineApiVersion", kEngineApiVersion)
      .member("defaultServerUrl", default_server_url())
      .member("appUpdateFeedPath", kAppUpdateFeedPath)
      .member("appUpdateProgressEvent", kAppUpdateProgressEvent)
      .member("engineEventName", kEngineEventName)
      .member("cloudUrl", cloud_url())
      .member("cloudPublishableKey", cloud_publishable_key())
      .member("cloudSignupUrl", cloud_signup_url())
      .member("chipSigningPubkey", chip_signing_pubkey())
      .member("cloudChipFilesPath", kCloudChipFilesPath)
      .member("desktopDownloadWindowsPath", kDesktopDownloadWindowsPath)
      .member("desktopDownloadMacPath", kDesktopDownloadMacPath)
      .end_object();
}

}  // namespace novra::app
