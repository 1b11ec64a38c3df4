#pragma once
// Where the studio VPN keeps its configuration and the on/off choice. The
// configuration holds the private and preshared keys, so it lives only in the
// user's credential store under "Novra/tunnel", never in a file; every key
// that passes through here is handed to the log redactor first. The choice is
// the small document "tunnel.json" in the data root.
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "novra-net/net_error.hpp"
#include "novra-net/tunnel_config.hpp"
#include "platform/credential_store.hpp"

namespace novra::net {

inline constexpr std::string_view kTunnelCredentialTarget = "Novra/tunnel";

// Receives each secret (keys, tokens) so that log lines never show it.
using SecretSink = std::function<void(std::string_view)>;

// The numbers in the key-store error texts. The credential store has no
// error numbers of its own; each failure kind keeps one fixed number.
std::uint32_t keystore_error_number(platform::CredentialErrorKind kind);
// keyStoreUnavailable "<operation> failed (keyring error <n>)".
NetError keystore_os_error(std::string_view operation, const platform::CredentialError& error);

class TunnelKeyStore {
 public:
  // Both must outlive the key store.
  TunnelKeyStore(platform::CredentialStore& store, SecretSink register_secret);

  // notConfigured when nothing is stored; keyStoreUnavailable when the store
  // fails or the stored text is not a TunnelConfig.
  [[nodiscard]] std::expected<TunnelConfig, NetError> load() const;
  [[nodiscard]] std::expected<void, NetError> save(const TunnelConfig& config) const;
  // A credential that does not exist counts as deleted.
  [[nodiscard]] std::expected<void, NetError> remove(std::string_view target = kTunnelCredentialTarget) const;

 private:
  void register_keys(const TunnelConfig& config) const;

  platform::CredentialStore& store_;
  SecretSink register_secret_;
};

std::filesystem::path tunnel_prefs_path(const std::filesystem::path& data_root);
// False when the file is missing or is not {"enabled": <boolean>}.
bool load_tunnel_prefs(const std::filesystem::path& data_root);
// {"enabled":true} or {"enabled":false}, replaced atomically so that a reader
// never meets half a file. Failures are ignored; the data root is not created.
void save_tunnel_prefs(const std::filesystem::path& data_root, bool enabled);

}  // namespace novra::net
