#pragma once
// A CredentialStore held in memory, for tests of the code that uses one.
#include <map>
#include <mutex>

#include "platform/credential_store.hpp"

namespace novra::platform {

class MemoryCredentialStore final : public CredentialStore {
 public:
  std::expected<Credential, CredentialError> read(std::string_view target) override;
  std::expected<void, CredentialError> write(const Credential& credential) override;
  std::expected<std::vector<Credential>, CredentialError> list(std::string_view prefix) override;
  std::expected<void, CredentialError> remove(std::string_view target) override;

 private:
  std::mutex mutex_;  // guards credentials_
  std::map<std::string, Credential, std::less<>> credentials_;
};

}  // namespace novra::platform
