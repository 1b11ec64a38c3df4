/*
 * Declares a 32-byte SHA-256 digest type, its computation and its hex form.
 */
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace novra::wasm::cache {

using Digest = std::array<uint8_t, 32>;

Digest sha256(std::span<const uint8_t> bytes);
std::string to_hex(const Digest& d);

}  // namespace novra::wasm::cache
