/*
 * Formats an errno value or an error_code in one shape, so errno 2 gives its system text and then
 * (os error 2).
 */
#include "platform/os_error_text.hpp"

#include <cstring>

#include <fmt/format.h>

namespace novra::platform {

std::string os_error_text(int errno_value) {
  return fmt::format("{} (os error {})", std::strerror(errno_value), errno_value);
}

std::string os_error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

}  // namespace novra::platform
