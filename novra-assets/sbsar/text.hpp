#pragma once
// UTF-8 text as the package description reader handles it: Unicode white
// space for trimming names, attribute values and number lists, and code
// points written out.
#include <cstddef>
#include <string>
#include <string_view>

namespace novra::assets::sbsar {

// The byte length of the white-space character that starts at `s[i]`, or 0.
std::size_t sbs_space_len_at(std::string_view s, std::size_t i);
// The byte length of the white-space character that ends just before
// `s[end]`, or 0.
std::size_t sbs_space_len_before(std::string_view s, std::size_t end);

std::string_view sbs_trim_start(std::string_view s);
std::string_view sbs_trim_end(std::string_view s);
std::string_view sbs_trim(std::string_view s);


}  // namespace novra::assets::sbsar
