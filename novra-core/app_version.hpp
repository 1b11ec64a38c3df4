#pragma once
// The application's version as compiled into the program.
#include <string_view>

namespace novra::core {

inline constexpr std::string_view kAppVersion = "0.3.4";

}  // namespace novra::core
