/*
 * Keeps credentials in an ordered map keyed by target. Each operation holds the one mutex for its
 * whole body, so calls from several threads take turns. read and list return copies, so a later
 * write or remove doesn't change what a caller already holds.
 */
#include "platform/memory_credential_store.hpp"

namespace novra::platform {
namespace {

std::unexpected<CredentialError> not_found(std::string_view target) {
  return std::unexpected(CredentialError{CredentialErrorCode::not_found, "no credential for " + std::string(target)});
}

}  // namespace

std::expected<Credential, CredentialError> MemoryCredentialStore::read(std::string_view target) {
  std::lock_guard lock(mutex_);
  auto found = credentials_.find(target);
  if (found == credentials_.end()) return not_found(target);
  return found->second;
}

std::expected<void, CredentialError> MemoryCredentialStore::write(const Credential& credential) {
  std::lock_guard lock(mutex_);
  credentials_.insert_or_assign(credential.target, credential);
  return {};
}

std::expected<std::vector<Credential>, CredentialError> MemoryCredentialStore::list(std::string_view prefix) {
  std::lock_guard lock(mutex_);
  std::vector<Credential> found;
  // Sorted keys put the matches side by side, so the walk starts at lower_bound and stops at the
  // first key without the prefix: of a/1, a/2 and b/1, the prefix a/ yields two. An empty prefix
  // lists everything.
  for (auto it = credentials_.lower_bound(prefix); it != credentials_.end() && it->first.starts_with(prefix); ++it)
    found.push_back(it->second);
  return found;
}

std::expected<void, CredentialError> MemoryCredentialStore::remove(std::string_view target) {
  std::lock_guard lock(mutex_);
  auto found = credentials_.find(target);
  if (found == credentials_.end()) return not_found(target);
  credentials_.erase(found);
  return {};
}

}  // namespace novra::platform
