/*
 * Returns the configured values as views of what the NOVRA_ macros expand to, so those macros must
 * be defined when this source is compiled.
 */
#include "novra-core/build_info.hpp"

namespace novra::core {

std::string_view app_version() { return NOVRA_VERSION; }
std::string_view default_server_url() { return NOVRA_DEFAULT_SERVER_URL; }
std::string_view cloud_url() { return NOVRA_CLOUD_URL; }
std::string_view cloud_publishable_key() { return NOVRA_CLOUD_PUBLISHABLE_KEY; }
std::string_view cloud_signup_url() { return NOVRA_CLOUD_SIGNUP_URL; }
std::string_view chip_signing_pubkey() { return NOVRA_CHIP_SIGNING_PUBKEY; }

}  // namespace novra::core
