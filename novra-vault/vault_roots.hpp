#pragma once
// The roots of a vault scope: making a folder the library root (its vault
// folder, marker and this device's state document), adding content roots,
// the start-up repair of a scope without a library root and the web view's
// access to every root.
//
// Each operation holds the scope's store lock only for its catalog and file
// work, and calls the hooks and sends storeChanged after releasing it.
#include <expected>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-stores/catalog_store.hpp"
#include "novra-vault/vault_service.hpp"

namespace novra::vault {

// Makes `path` the scope's only library root and returns that root. The
// folder's existing marker is adopted as it is (format 0 or 1); a newer
// format is refused and nothing is written.
[[nodiscard]] std::expected<stores::VaultRoot, core::ApiError> set_scope_library_root(VaultService& vault,
                                                                                     std::string_view scope,
                                                                                     const std::string& path);
// When the scope has roots but no library root, makes the first root the
// library root. A failure is told as a warning, never returned.
void ensure_scope_library_root(VaultService& vault, std::string_view scope);
// Adds `path` as a content root, or gives the root that already has that
// path text unchanged.
[[nodiscard]] std::expected<stores::VaultRoot, core::ApiError> add_content_root(VaultService& vault,
                                                                               std::string_view scope,
                                                                               const std::string& path);
// Allows every root folder of every open scope, and the local thumbnail
// folder, in the web view's asset-protocol scope. Called once at start-up
// and after roots are added.
void vault_allow_asset_scope(VaultService& vault);

// "ApiError { code: Io, message: \"...\", retryable: Some(false) }".
std::string api_error_debug(const core::ApiError& error);

}  // namespace novra::vault
