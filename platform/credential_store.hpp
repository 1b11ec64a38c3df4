#pragma once
// The user's credential store: small secrets kept by the desktop session's
// keyring, addressed by a target name ("<account>.<service>", the way the
// Windows credential manager names generic credentials) with a user name
// beside it. Never a plain file.
//
// Two backends: the Secret Service of the desktop session (through libsecret;
// the target and the user name are item attributes, the secret the item's
// password), and an in-memory store for unit tests.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace novra::platform {

// A stored value holds at most this many UTF-16 code units.
inline constexpr std::size_t kCredentialMaxUnits = 1280;

enum class CredentialErrorKind : std::uint8_t {
  no_entry,     // nothing stored under that target
  too_long,     // the value exceeds kCredentialMaxUnits
  unavailable,  // the store cannot be reached (no session bus, no keyring)
  failed,       // the store answered with an error
};

struct CredentialError {
  CredentialErrorKind kind = CredentialErrorKind::failed;
  std::string message;
};

struct CredentialEntry {
  std::string target;
  std::string user;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Creates or replaces the entry.
  [[nodiscard]] virtual std::expected<void, CredentialError> write(std::string_view target, std::string_view user,
                                                     std::string_view secret) = 0;
  [[nodiscard]] virtual std::expected<std::string, CredentialError> read(std::string_view target) = 0;
  // no_entry when there was nothing to delete.
  [[nodiscard]] virtual std::expected<void, CredentialError> remove(std::string_view target) = 0;
  // Entries whose target begins with `prefix`, in target order.
  [[nodiscard]] virtual std::expected<std::vector<CredentialEntry>, CredentialError> list(std::string_view prefix) = 0;
};

// "<account>.<service>".
std::string credential_target(std::string_view service, std::string_view account);
// UTF-16 code units of UTF-8 text (a character beyond the Basic Multilingual
// Plane counts two); invalid bytes count one each.
std::size_t utf16_units(std::string_view utf8);
// too_long when `secret` does not fit; shared by every backend.
[[nodiscard]] std::expected<void, CredentialError> check_credential_size(std::string_view secret);

// The Secret Service of the session bus. Connecting happens on first use, so
// building the store never fails; a missing bus shows as `unavailable`.
std::unique_ptr<CredentialStore> secret_service_credential_store();

// Keeps entries in memory. Failures can be scheduled so that callers' error
// paths can be tested.
class MemoryCredentialStore final : public CredentialStore {
 public:
  [[nodiscard]] std::expected<void, CredentialError> write(std::string_view target, std::string_view user,
                                             std::string_view secret) override;
  [[nodiscard]] std::expected<std::string, CredentialError> read(std::string_view target) override;
  [[nodiscard]] std::expected<void, CredentialError> remove(std::string_view target) override;
  [[nodiscard]] std::expected<std::vector<CredentialEntry>, CredentialError> list(std::string_view prefix) override;

  // Every later call of that operation fails with `error` until cleared.
  void fail_writes(std::optional<CredentialError> error);
  void fail_reads(std::optional<CredentialError> error);
  void fail_removes(std::optional<CredentialError> error);

  std::size_t write_count() const;
  std::size_t read_count() const;

 private:
  struct Item {
    std::string user;
    std::string secret;
  };
  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, Item, std::less<>> items_;
  std::optional<CredentialError> write_failure_;
  std::optional<CredentialError> read_failure_;
  std::optional<CredentialError> remove_failure_;
  std::size_t writes_ = 0;
  std::size_t reads_ = 0;
};

}  // namespace novra::platform
