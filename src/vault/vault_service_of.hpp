#pragma once
// The vault service of the running program, for the command files: start-up
// makes it before any command runs and keeps it for the program's life.
#include <cstdlib>
#include <memory>

#include "novra-vault/vault_service.hpp"
#include "src/app/app_handle.hpp"

namespace novra::app::vault {

using VaultService = ::novra::vault::VaultService;

inline VaultService& vault_service_of(const AppHandle& app) {
  auto service = app.state ? app.state->get<VaultService>() : nullptr;
  if (!service) std::abort();  // made at start-up, before the first command
  return *service;
}

}  // namespace novra::app::vault
