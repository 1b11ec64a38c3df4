#pragma once
// Number texts of the JSON writer: the shortest decimal form that reads back
// to the same value of its width, whole numbers with a trailing ".0".
#include <string>

namespace novra::core::json {

std::string format_double(double value);  // finite values only
std::string format_float(float value);    // finite values only

}  // namespace novra::core::json
