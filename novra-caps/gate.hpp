#pragma once
// The capability gate every chip-facing command passes: the capability's
// namespace is registered, the chip is installed and compatible, and its
// effective grant set holds that exact text.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"

namespace novra::caps {

struct CapabilityNamespace {
  std::string_view name;
  std::uint32_t version;
};

// The 32 registered namespaces, in table order.
const std::array<CapabilityNamespace, 32>& capability_namespaces();
// The namespace's version, 0 for a name not in the table.
std::uint32_t caps_version(std::string_view ns);
bool capability_namespace_registered(std::string_view capability);

// What the gate needs to know of a chip: nothing when it is not installed
// with status ok; else its effective grants (empty without a manifest).
using ChipGrantsLookup = std::function<std::optional<std::set<std::string>>(std::string_view plugin_id)>;

core::ApiError error_not_installed(std::string_view plugin_id);
// The refusal of a capability the chip's grants do not hold.
core::ApiError error_not_declared(std::string_view plugin_id, std::string_view capability);

[[nodiscard]] std::expected<void, core::ApiError> caps_gate_check(const ChipGrantsLookup& lookup, std::string_view plugin_id,
                                                    std::string_view capability);

}  // namespace novra::caps
