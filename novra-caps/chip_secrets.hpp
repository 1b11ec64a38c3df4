#pragma once
// Chip secrets: values in the credential store (service
// "com.pellam.quillmarsh/plugin/<pluginId>", account the secret name), names
// in the chip's data-store document __secrets_index/names. Values are never
// read back by these operations.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/api_error.hpp"
#include "platform/credential_store.hpp"

namespace novra::caps {

std::string plugin_keychain_service(std::string_view plugin_id);

std::vector<std::string> secrets_index_read(const std::filesystem::path& base, std::string_view plugin_id);
[[nodiscard]] std::expected<void, core::ApiError> secrets_index_write(const std::filesystem::path& base, std::string_view plugin_id,
                                                        const std::vector<std::string>& names);
void secret_names_remove(std::vector<std::string>& names, std::string_view name);

// Credential operations shared with the other users of a chip's service
// (OAuth grants, webhook tokens).
// The stored text, or nothing when there is none or the store cannot be read
// (the cause is not reported: callers say what is missing in their own words).
std::optional<std::string> plugin_keychain_get(platform::CredentialStore& store, std::string_view plugin_id,
                                               std::string_view name);
[[nodiscard]] std::expected<void, core::ApiError> plugin_keychain_set(platform::CredentialStore& store, std::string_view plugin_id,
                                                        std::string_view name, std::string_view value);
[[nodiscard]] std::expected<void, core::ApiError> plugin_keychain_delete(platform::CredentialStore& store,
                                                           std::string_view plugin_id, std::string_view name);

class ChipSecrets {
 public:
  // `remember_secret` is told every value that is stored, so that logging can
  // keep it out of every message.
  ChipSecrets(platform::CredentialStore& store, std::filesystem::path base,
              std::function<void(std::string_view)> remember_secret);

  [[nodiscard]] std::expected<void, core::ApiError> set(std::string_view plugin_id, std::string_view name, std::string_view value);
  [[nodiscard]] std::expected<bool, core::ApiError> has(std::string_view plugin_id, std::string_view name);
  std::vector<std::string> list(std::string_view plugin_id);
  [[nodiscard]] std::expected<void, core::ApiError> remove(std::string_view plugin_id, std::string_view name);

 private:
  // One lock per chip: the index update is a read, a change and a rewrite.
  std::mutex& chip_lock(std::string_view plugin_id);

  platform::CredentialStore& store_;
  std::filesystem::path base_;
  std::function<void(std::string_view)> remember_secret_;
  std::mutex locks_mutex_;  // guards locks_
  std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks_;
};

}  // namespace novra::caps
