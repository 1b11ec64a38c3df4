#pragma once
// The CredentialStore on the freedesktop Secret Service (GNOME Keyring,
// KWallet) through libsecret. Each credential is one item of the default
// collection with the schema "org.novra.Credential", the target and the user
// name as attributes and the secret as a binary value; lookups match the
// target attribute, listings take every item of the schema and keep the
// targets with the prefix. Items are found on the session bus of
// $DBUS_SESSION_BUS_ADDRESS.
#include "platform/credential_store.hpp"

namespace novra::platform {

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<Credential, CredentialError> read(std::string_view target) override;
  // Replaces the item with the same target and user; an older item of the
  // same target under another user name is deleted only after the new one is
  // stored, so a failure in between never leaves the target without a secret.
  std::expected<void, CredentialError> write(const Credential& credential) override;
  std::expected<std::vector<Credential>, CredentialError> list(std::string_view prefix) override;
  std::expected<void, CredentialError> remove(std::string_view target) override;
};

}  // namespace novra::platform
