#pragma once
// Temporaries that a writer killed mid-write left in the vault folders of the
// roots (the state documents, the library marker, thumbnails): the data
// root's clean-up at start does not reach them, as they live in the user's
// own folders.
#include <cstddef>

#include "novra-vault/vault_scopes.hpp"

namespace novra::vault {

// Removes, below the vault folder of every root of every open scope, the
// temporaries of writers that no longer run; answers how many went. Files
// outside the vault folders are the user's and are never looked at.
std::size_t remove_stale_root_temps(VaultScopes& scopes);

}  // namespace novra::vault
