#pragma once
// Name segments that are safe to use as one path component: 1 to 128 bytes,
// each an ASCII letter, digit, ".", "_" or "-", and neither "." nor "..".
#include <string_view>

namespace novra::core {

bool valid_name_segment(std::string_view segment);

}  // namespace novra::core
