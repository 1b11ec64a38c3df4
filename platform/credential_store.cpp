/*
 * Keeps secrets behind one interface with two stores: one passes each call to libsecret and blocks
 * for the answer, the other holds a map under a mutex. Both run check_credential_size before
 * storing, so they share one length limit. On the libsecret side a GError goes through take_error,
 * while a null or false result without a GError from a lookup or a delete means that the entry
 * does not exist.
 */
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include <algorithm>

namespace novra::platform {

std::string credential_target(std::string_view service, std::string_view account) {
  // The account comes first although it is the second parameter: service novra and account key
  // give key.novra.
  return fmt::format("{}.{}", account, service);
}

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the length; a stray continuation byte such as 0x80 matches no pattern
    // and counts as one. For the bytes 61, E2 82 AC, F0 9F 98 80 the steps are 1, 3 and 4 bytes
    // and the sum is 1 + 1 + 2 = 4 units.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is counted byte by byte, so a lone F0 9F gives 2
    // and i never passes the size.
    if (i + len > utf8.size()) len = 1;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

std::expected<void, CredentialError> check_credential_size(std::string_view secret) {
  std::size_t units = utf16_units(secret);
  // The limit is inclusive: 640 characters of two units each make 1280 and pass, and one more unit
  // fails.
  if (units <= kCredentialMaxUnits) return {};
  return std::unexpected(CredentialError{
      CredentialErrorKind::too_long,
      fmt::format("the value is too long for the credential store ({} UTF-16 code units, at most {})", units,
                  kCredentialMaxUnits)});
}

namespace {

// libsecret reads the attribute list up to the entry with the null name. The names must match
// those passed in the calls below.
const SecretSchema* novra_schema() {
  static const SecretSchema schema = {
      "com.novra.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes ownership of the error: the message is copied before the free, so the caller must not
// touch the pointer afterwards. The I/O and D-Bus domains become unavailable; another domain, or a
// null error, stays failed.
CredentialError take_error(GError* error, std::string_view step) {
  CredentialErrorKind kind = CredentialErrorKind::failed;
  std::string text = error && error->message ? error->message : "unknown error";
  if (error && (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR)) kind = CredentialErrorKind::unavailable;
  if (error) g_error_free(error);
  return CredentialError{kind, fmt::format("secret service {}: {}", step, text)};
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<void, CredentialError> write(std::string_view target, std::string_view user,
                                             std::string_view secret) override {
    if (auto size = check_credential_size(secret); !size) return size;
    // With an explicit length this also rejects an embedded zero byte, at which the C string
    // passed on below would end early.
    if (!g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr))
      return std::unexpected(CredentialError{CredentialErrorKind::failed, "the value is not UTF-8 text"});
    std::string t(target), u(user), s(secret);
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(novra_schema(), SECRET_COLLECTION_DEFAULT, t.c_str(), s.c_str(), nullptr,
                                             &error, "target", t.c_str(), "user", u.c_str(), nullptr);
    if (!ok || error) return std::unexpected(take_error(error, "store"));
    return {};
  }

  std::expected<std::string, CredentialError> read(std::string_view target) override {
    std::string t(target);
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(novra_schema(), nullptr, &error, "target", t.c_str(), nullptr);
    if (error) return std::unexpected(take_error(error, "lookup"));
    if (!password) return std::unexpected(CredentialError{CredentialErrorKind::no_entry, "no such entry"});
    std::string out(password);
    secret_password_free(password);
    return out;
  }

  std::expected<void, CredentialError> remove(std::string_view target) override {
    std::string t(target);
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(novra_schema(), nullptr, &error, "target", t.c_str(), nullptr);
    if (error) return std::unexpected(take_error(error, "delete"));
    if (!removed) return std::unexpected(CredentialError{CredentialErrorKind::no_entry, "no such entry"});
    return {};
  }

  std::expected<std::vector<CredentialEntry>, CredentialError> list(std::string_view prefix) override {
    // An empty attribute table sets no condition beyond the schema. The prefix is tested below,
    // since the search compares whole attribute values.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    GError* error = nullptr;
    GList* found = secret_password_searchv_sync(novra_schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) return std::unexpected(take_error(error, "search"));
    std::vector<CredentialEntry> out;
    for (GList* l = found; l; l = l->next) {
      GHashTable* attrs = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
      auto* target = static_cast<const char*>(g_hash_table_lookup(attrs, "target"));
      auto* user = static_cast<const char*>(g_hash_table_lookup(attrs, "user"));
      // Both strings belong to attrs, so they are copied into the entry before the unref. An item
      // without a user gets an empty one.
      if (target && std::string_view(target).starts_with(prefix)) out.push_back({target, user ? user : ""});
      g_hash_table_unref(attrs);
    }
    g_list_free_full(found, g_object_unref);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.target < b.target; });
    return out;
  }
};

}  // namespace

std::unique_ptr<CredentialStore> secret_service_credential_store() { return std::make_unique<SecretServiceStore>(); }

std::expected<void, CredentialError> MemoryCredentialStore::write(std::string_view target, std::string_view user,
                                                                  std::string_view secret) {
  std::lock_guard lock(mutex_);
  // Counted before the checks, so write_count() includes failed attempts. A scheduled failure also
  // wins over too_long.
  ++writes_;
  if (write_failure_) return std::unexpected(*write_failure_);
  if (auto size = check_credential_size(secret); !size) return size;
  items_.insert_or_assign(std::string(target), Item{std::string(user), std::string(secret)});
  return {};
}

std::expected<std::string, CredentialError> MemoryCredentialStore::read(std::string_view target) {
  std::lock_guard lock(mutex_);
  ++reads_;
  if (read_failure_) return std::unexpected(*read_failure_);
  auto it = items_.find(target);
  if (it == items_.end()) return std::unexpected(CredentialError{CredentialErrorKind::no_entry, "no such entry"});
  return it->second.secret;
}

std::expected<void, CredentialError> MemoryCredentialStore::remove(std::string_view target) {
  std::lock_guard lock(mutex_);
  if (remove_failure_) return std::unexpected(*remove_failure_);
  auto it = items_.find(target);
  if (it == items_.end()) return std::unexpected(CredentialError{CredentialErrorKind::no_entry, "no such entry"});
  items_.erase(it);
  return {};
}

std::expected<std::vector<CredentialEntry>, CredentialError> MemoryCredentialStore::list(std::string_view prefix) {
  std::lock_guard lock(mutex_);
  std::vector<CredentialEntry> out;
  // The map is sorted, so matches stand together: with the keys a, a.x, a.y and b, the prefix "a."
  // starts at a.x and stops at b.
  for (auto it = items_.lower_bound(prefix); it != items_.end() && it->first.starts_with(prefix); ++it)
    out.push_back({it->first, it->second.user});
  return out;
}

// nullopt clears the scheduled failure; until then each write returns a copy of it, so it is not
// used up.
void MemoryCredentialStore::fail_writes(std::optional<CredentialError> error) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(error);
}
void MemoryCredentialStore::fail_reads(std::optional<CredentialError> error) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(error);
}
void MemoryCredentialStore::fail_removes(std::optional<CredentialError> error) {
  std::lock_guard lock(mutex_);
  remove_failure_ = std::move(error);
}
std::size_t MemoryCredentialStore::write_count() const {
  std::lock_guard lock(mutex_);
  return writes_;
}
std::size_t MemoryCredentialStore::read_count() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace novra::platform
