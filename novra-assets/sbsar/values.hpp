#pragma once
// The value texts of a package description: number lists, default values
// typed by their input, canonical map usages and graph labels. Shared by the
// package's own description reader and the renderer's description.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace novra::assets::sbsar {

// The finite numbers of a comma-separated text, in order; pieces that are
// empty, not numbers or not finite are dropped.
std::vector<double> sbs_number_list(std::string_view text);

// With `is_integer`, x rounded half away from zero and saturated to a signed
// 64-bit JSON integer; otherwise x as a JSON float.
nlohmann::json sbs_number_value(double x, bool is_integer);

// A value text (or none) as the JSON value of an input of that type.
nlohmann::json sbs_default_value(std::string_view type, unsigned component_count,
                                 bool is_integer, std::optional<std::string_view> text);

std::string sbs_usage_canonical(std::string_view name);
std::string sbs_graph_label_from_url(std::string_view url);

// Strict decimal readers for type codes and enum values: optional sign as
// allowed, digits only, no overflow.
std::optional<std::uint32_t> sbs_parse_u32(std::string_view text);
std::optional<std::int64_t> sbs_parse_i64(std::string_view text);

}  // namespace novra::assets::sbsar
