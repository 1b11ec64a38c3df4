/*
 * Keeps credentials as Secret Service items, with read, write, list and remove all built on one
 * shared search. The search fills an ItemList owned by the caller and returns entries that point
 * into it, so that list has to outlive them. A target can hold items for more than one user, so
 * read and list reduce the result to the newest per target, while write and remove work on the
 * items themselves. Library failures become CredentialError values in store_error.
 */
#include "platform/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

namespace novra::platform {
namespace {

const SecretSchema* credential_schema() {
  // With SECRET_SCHEMA_NONE the schema name takes part in every match, so even a search without
  // attributes stays within this schema. The entry with a null name ends the attribute array.
  static const SecretSchema schema = {
      "org.novra.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &schema;
}

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Owns both the list nodes and one reference to each item; an empty list is a null pointer, which
// g_list_free_full accepts.
struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Takes ownership of the raw error. Errors from the D-Bus or I/O domain mean the service could not
// be reached and become unavailable; the rest, a null error included, become failed.
std::unexpected<CredentialError> store_error(GError* raw) {
  ErrorPtr error(raw);
  const bool unreachable = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
  return std::unexpected(CredentialError{unreachable ? CredentialErrorCode::unavailable : CredentialErrorCode::failed,
                                         error ? error->message : "unknown Secret Service failure"});
}

std::unexpected<CredentialError> not_found(std::string_view target) {
  return std::unexpected(CredentialError{CredentialErrorCode::not_found, "no credential for " + std::string(target)});
}

// The strings must outlive the table.
HashTablePtr attributes(std::initializer_list<std::pair<const char*, const std::string*>> pairs) {
  // Created without destroy functions, so the table only borrows its keys and values and freeing
  // it leaves them alone.
  HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
  for (const auto& [name, value] : pairs)
    g_hash_table_insert(table.get(), const_cast<char*>(name), const_cast<char*>(value->c_str()));
  return table;
}

// One search hit: the decoded credential beside the libsecret item it came from, which write and
// remove need for deleting.
struct FoundItem {
  SecretItem* item;  // owned by the ItemList
  Credential credential;
  guint64 modified;
};

std::expected<std::vector<FoundItem>, CredentialError> search(GHashTable* match, ItemList& list) {
  GError* error = nullptr;
  // Without SECRET_SEARCH_ALL only one match would come back, hiding leftovers. Loading the
  // secrets here is what lets secret_item_get_secret below return a value without another call to
  // the service.
  const auto flags =
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  list.items = secret_service_search_sync(nullptr, credential_schema(), match, flags, nullptr, &error);
  if (error) return store_error(error);
  std::vector<FoundItem> found;
  for (GList* node = list.items; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    HashTablePtr attrs(secret_item_get_attributes(item));
    auto text = [&](const char* name) {
      // An attribute the item lacks reads as an empty string.
      const auto* value = static_cast<const char*>(g_hash_table_lookup(attrs.get(), name));
      return std::string(value ? value : "");
    };
    FoundItem entry{item, {text("target"), text("user"), {}}, secret_item_get_modified(item)};
    SecretValuePtr value(secret_item_get_secret(item));
    if (!value) continue;  // still locked: not readable, so not listed
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The explicit length keeps zero bytes inside a binary secret.
    entry.credential.secret.assign(bytes, length);
    found.push_back(std::move(entry));
  }
  return found;
}

// A target may be left with two items by a write that stopped half-way; the
// newer one counts.
std::vector<Credential> newest_per_target(std::vector<FoundItem>& found) {
  // The slots point into `found`, which must not change until the credentials have been copied
  // out.
  std::map<std::string, const FoundItem*> newest;
  for (const auto& entry : found) {
    auto& slot = newest[entry.credential.target];
    // For items modified at 100 and 160 the one at 160 wins; on a tie the one met first stays.
    if (!slot || entry.modified > slot->modified) slot = &entry;
  }
  std::vector<Credential> credentials;
  for (const auto& [target, entry] : newest) credentials.push_back(entry->credential);
  return credentials;
}

}  // namespace

std::expected<Credential, CredentialError> SecretServiceStore::read(std::string_view target) {
  const std::string wanted(target);
  auto match = attributes({{"target", &wanted}});
  ItemList list;
  auto found = search(match.get(), list);
  if (!found) return std::unexpected(found.error());
  // The search matched a single target, so at most one credential is left.
  auto credentials = newest_per_target(*found);
  if (credentials.empty()) return not_found(target);
  return credentials.front();
}

std::expected<void, CredentialError> SecretServiceStore::write(const Credential& credential) {
  // Both attributes identify the item to store, so another user's item for this target is not
  // overwritten here; the loop below deals with it.
  auto attrs = attributes({{"target", &credential.target}, {"user", &credential.user_name}});
  SecretValuePtr value(secret_value_new(credential.secret.data(), static_cast<gssize>(credential.secret.size()),
                                        "application/octet-stream"));
  GError* error = nullptr;
  const std::string label = credential.target;
  if (!secret_service_store_sync(nullptr, credential_schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 value.get(), nullptr, &error))
    return store_error(error);

  // Matches on the target alone to find items of other users. If "ann" is stored where "bob" was,
  // the search returns both, ann's is skipped and bob's is deleted.
  auto match = attributes({{"target", &credential.target}});
  ItemList list;
  auto found = search(match.get(), list);
  if (!found) return std::unexpected(found.error());
  for (const auto& entry : *found) {
    if (entry.credential.user_name == credential.user_name) continue;
    // `error` is still null here because the store succeeded, and GLib requires that of an error
    // pointer passed in.
    if (!secret_item_delete_sync(entry.item, nullptr, &error)) return store_error(error);
  }
  return {};
}

std::expected<std::vector<Credential>, CredentialError> SecretServiceStore::list(std::string_view prefix) {
  // An empty table puts no condition on target or user; the prefix is applied afterwards, on the
  // client side.
  HashTablePtr everything(g_hash_table_new(g_str_hash, g_str_equal));
  ItemList list;
  auto found = search(everything.get(), list);
  if (!found) return std::unexpected(found.error());
  auto credentials = newest_per_target(*found);
  std::erase_if(credentials, [&](const Credential& c) { return !c.target.starts_with(prefix); });
  return credentials;  // sorted: newest_per_target walks a map
}

std::expected<void, CredentialError> SecretServiceStore::remove(std::string_view target) {
  const std::string wanted(target);
  auto match = attributes({{"target", &wanted}});
  ItemList list;
  auto found = search(match.get(), list);
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return not_found(target);
  // Deletes every item of the target, since an older one left behind would turn up in the next
  // read. The first failure stops the loop; items already deleted stay deleted, and another call
  // carries on with the rest.
  for (const auto& entry : *found) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(entry.item, nullptr, &error)) return store_error(error);
  }
  return {};
}

}  // namespace novra::platform
