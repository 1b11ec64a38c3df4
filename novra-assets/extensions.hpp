#pragma once
// The set of file extensions the asset pipeline takes in, and the one way
// extensions are folded before any comparison.
#include <string>
#include <string_view>

namespace novra::assets {

// Only "A".."Z" become "a".."z"; every other byte, UTF-8 included, is kept.
std::string ascii_lower(std::string_view text);

// True for the 23 supported extensions (given without the dot), in any ASCII
// letter case. Nothing is trimmed: ".png" or "png " is refused.
bool asset_ext_is_indexable(std::string_view ext);

}  // namespace novra::assets
