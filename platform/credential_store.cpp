#include "platform/credential_store.hpp"

namespace novra::platform {

std::string credential_target(std::string_view service, std::string_view account) {
  std::string target(account);
  target += '.';
  target += service;
  return target;
}

}  // namespace novra::platform
