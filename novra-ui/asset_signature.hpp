#pragma once
// File signatures: the media type that a body's leading bytes show, the way
// browsers and file tools sniff them.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace novra::ui {

std::optional<std::string_view> sniff_signature(std::span<const std::uint8_t> body);

}  // namespace novra::ui
