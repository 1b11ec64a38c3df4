#pragma once
// The vault service of the running program, for the command files.
#include "novra-vault/vault_service.hpp"
#include "src/app/app_handle.hpp"

namespace novra::app::vault {

using VaultService = ::novra::vault::VaultService;

inline VaultService& vault_service_of(const AppHandle& app) { return started_engine<VaultService>(app); }

}  // namespace novra::app::vault
