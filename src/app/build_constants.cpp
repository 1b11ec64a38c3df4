/*
 * Forwards the per-build addresses and keys from the core library and writes them, together with
 * the fixed constants, as one JSON object.
 */
#include "src/app/build_constants.hpp"

#include "novra-core/build_info.hpp"
#include "src/app/engine_event.hpp"

namespace novra::app {

std::string_view default_server_url() { return core::default_server_url(); }
std::string_view cloud_url() { return core::cloud_url(); }
std::string_view cloud_publishable_key() { return core::cloud_publishable_key(); }
std::string_view cloud_signup_url() { return core::cloud_signup_url(); }
std::string_view chip_signing_pubkey() { return core::chip_signing_pubkey(); }

// AppConfig holds no data; its type only selects this overload, and the values are fetched as they
// are written. The function reads no settings itself, so code that needs the cloud pair in force
// at run time has to apply the overrides separately.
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
