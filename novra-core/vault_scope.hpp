#pragma once
// Vault scope names and the ids derived from paths and material keys. Their
// results are stored and compared across devices, so every rule here must
// give the same answer everywhere.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/text_error.hpp"

namespace novra::core {

inline constexpr std::string_view kMainVaultScope = "main";

// Trimmed; empty or "main" gives "main"; else 1-64 bytes of [a-z0-9_-].
[[nodiscard]] std::expected<std::string, TextError> vault_scope_parse(std::string_view name);

// The name as a quoted text literal, the way scope errors show it.
std::string quoted_text_literal(std::string_view text);

// FNV-1a 64 over `bytes`, continuing from `hash`.
inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t hash = kFnvOffsetBasis);

// Backslashes become "/", then NFC; nothing else changes.
std::string vault_normalize_path(std::string_view path);
// "pv1:" and 16 hex digits of FNV-1a 64 over the lower-cased normalised path,
// the byte 0x01 and the size in little-endian order.
std::string vault_path_id(std::string_view rel_path, std::uint64_t size);
// "matauto:" and 16 hex digits of FNV-1a 64 over the key's bytes.
std::string material_auto_id(std::string_view bytes);

// The roles held in the colour channels of a packed texture map.
struct ChannelPacking {
  std::optional<std::string> r, g, b, a;
  bool operator==(const ChannelPacking&) const = default;
};
ChannelPacking channel_packing(std::string_view r, std::string_view g, std::string_view b);
// The packing a packed-map token stands for ("orm", "arm", "rma", "mra",
// exact lower case); none for any other token.
std::optional<ChannelPacking> channel_packing_for_token(std::string_view token);

}  // namespace novra::core
