#pragma once
// Bytes written as hexadecimal digits, two per byte, high half first.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace novra::core {

// Lower-case digits ("0123456789abcdef"), the form digests are shown in.
std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);

}  // namespace novra::core
