#pragma once
// An operating-system error as users see it in our messages: the system's
// text, then " (os error <number>)".
#include <string>
#include <system_error>

namespace novra::platform {

std::string os_error_text(int errno_value);
std::string os_error_text(const std::error_code& error);

}  // namespace novra::platform
