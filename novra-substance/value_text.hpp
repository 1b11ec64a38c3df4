#pragma once
// The text a cook passes to the renderer for one input's value, after
// checking the value against the input's type, range and options.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "novra-assets/sbsar/description.hpp"
#include "novra-core/api_error.hpp"

namespace novra::substance {

[[nodiscard]] std::expected<std::string, core::ApiError> sbs_value_text(const assets::sbsar::SbsInput& input,
                                                                        const nlohmann::json& value);

// Shortest round-trip digits without an exponent: 2, 1.5, 0.0000001.
std::string sbs_plain_number(double x);
// Shortest round-trip digits that always show a fraction or an exponent,
// the exponent for magnitudes of at least 1e16 and below 0.0001: 1.0, 0.5,
// 1e-5, 1e16.
std::string sbs_bound_number(double x);

}  // namespace novra::substance
