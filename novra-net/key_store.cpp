#include "novra-net/key_store.hpp"

#include <fmt/format.h>

#include "novra-core/json_read.hpp"
#include "platform/atomic_write.hpp"
#include "platform/regular_file.hpp"

namespace novra::net {

std::uint32_t keystore_error_number(platform::CredentialErrorKind kind) {
  switch (kind) {
    case platform::CredentialErrorKind::no_entry: return 1168;     // not found
    case platform::CredentialErrorKind::too_long: return 87;       // invalid parameter
    case platform::CredentialErrorKind::unavailable: return 1312;  // no logon session
    case platform::CredentialErrorKind::failed: return 1359;       // internal error
  }
  return 1359;
}

NetError keystore_os_error(std::string_view operation, const platform::CredentialError& error) {
  return NetError::key_store_unavailable(
      fmt::format("{} failed (keyring error {})", operation, keystore_error_number(error.kind)));
}

TunnelKeyStore::TunnelKeyStore(platform::CredentialStore& store, SecretSink register_secret)
    : store_(store), register_secret_(std::move(register_secret)) {}

void TunnelKeyStore::register_keys(const TunnelConfig& c) const {
  if (!register_secret_) return;
  register_secret_(c.privateKey);
  if (c.presharedKey) register_secret_(*c.presharedKey);
}

std::expected<TunnelConfig, NetError> TunnelKeyStore::load() const {
  auto blob = store_.read(kTunnelCredentialTarget);
  if (!blob) {
    if (blob.error().kind == platform::CredentialErrorKind::no_entry) return std::unexpected(NetError::not_configured());
    return std::unexpected(keystore_os_error("reading the VPN key", blob.error()));
  }
  auto config = tunnel_config_from_json_text(std::move(*blob));
  if (!config) return std::unexpected(NetError::key_store_unavailable("stored VPN config is unreadable"));
  register_keys(*config);
  return std::move(*config);
}

std::expected<void, NetError> TunnelKeyStore::save(const TunnelConfig& config) const {
  register_keys(config);
  auto written = store_.write(kTunnelCredentialTarget, "", tunnel_config_json_text(config));
  if (!written) return std::unexpected(keystore_os_error("saving the VPN key", written.error()));
  return {};
}

std::expected<void, NetError> TunnelKeyStore::remove(std::string_view target) const {
  auto removed = store_.remove(target);
  if (!removed && removed.error().kind != platform::CredentialErrorKind::no_entry)
    return std::unexpected(keystore_os_error("removing the VPN key", removed.error()));
  return {};
}

std::filesystem::path tunnel_prefs_path(const std::filesystem::path& data_root) { return data_root / "tunnel.json"; }

namespace {

core::json::Result<bool> read_prefs(core::json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"enabled"};
  if (!v.is_object()) return std::unexpected(core::json::invalid_type(v, "struct TunnelPrefs"));
  auto r = TRY(core::json::Record::open(v, "TunnelPrefs", kFields));
  return r.required<bool>("enabled");
}

}  // namespace

bool load_tunnel_prefs(const std::filesystem::path& data_root) {
  auto text = platform::read_regular_file(tunnel_prefs_path(data_root), platform::LinkPolicy::follow, 64 * 1024);
  if (!text) return false;
  auto enabled = core::json::read_text(std::move(*text), read_prefs);
  return enabled && *enabled;
}

void save_tunnel_prefs(const std::filesystem::path& data_root, bool enabled) {
  std::error_code ec;
  if (!std::filesystem::is_directory(data_root, ec)) return;
  (void)platform::write_file_atomic(tunnel_prefs_path(data_root), enabled ? R"({"enabled":true})" : R"({"enabled":false})",
                                    {.unique_temp_name = true});
}

}  // namespace novra::net
