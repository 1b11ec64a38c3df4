#pragma once
// The system credential store (Credential Manager on Windows): generic
// credentials addressed by a target name, read, written, listed by target
// prefix and deleted. Backends: the Secret Service (secret_service_store.hpp)
// for the product, an in-memory store for unit tests. Never a plain file.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace novra::platform {

struct Credential {
  std::string target;     // the address, e.g. "session.com.example/cloud"
  std::string user_name;  // shown in credential managers; not part of the address
  std::string secret;     // bytes, not necessarily text

  bool operator==(const Credential&) const = default;
};

enum class CredentialErrorCode : std::uint8_t {
  not_found,    // no credential with that target
  unavailable,  // the store cannot be reached (no session bus, no keyring daemon)
  failed,       // the store refused or failed the operation
};

struct CredentialError {
  CredentialErrorCode code = CredentialErrorCode::failed;
  std::string message;  // the store's own reason

  std::string text() const { return message; }
};

// "<account>.<service>": how a (service, account) pair becomes a target.
std::string credential_target(std::string_view service, std::string_view account);

// Implementations are safe to call from any thread; calls block.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  virtual std::expected<Credential, CredentialError> read(std::string_view target) = 0;
  // Creates the credential or replaces the one with the same target.
  virtual std::expected<void, CredentialError> write(const Credential& credential) = 0;
  // Every credential whose target starts with `prefix`, sorted by target.
  virtual std::expected<std::vector<Credential>, CredentialError> list(std::string_view prefix) = 0;
  // not_found when there was none.
  virtual std::expected<void, CredentialError> remove(std::string_view target) = 0;
};

}  // namespace novra::platform
