#pragma once
// Strict base64 for archives that chips send: the standard alphabet, "="
// padding in canonical form, no white space, and the unused bits of the last
// symbol zero. A failure says what was wrong, in one of these texts:
//   "Invalid symbol <byte>, offset <offset>."
//   "Invalid input length: <length>"
//   "Invalid last symbol <byte>, offset <offset>."
//   "Invalid padding"
// (bytes and offsets in decimal).
#include <expected>
#include <string>
#include <string_view>

namespace novra::app::caps {

[[nodiscard]] std::expected<std::string, std::string> localfs_base64_decode(std::string_view text);

}  // namespace novra::app::caps
