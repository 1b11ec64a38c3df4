#pragma once
// Fixed values both ends of the helper's two channels agree on.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace novra::tunnel::wire {

inline constexpr std::int64_t kProtocolVersion = 1;
inline constexpr std::string_view kHelperVersion = "0.1.0";
// The helper accepts any session token at least this long.
inline constexpr std::size_t kMinTokenBytes = 32;
// A control line, line feed included, may not be longer than this.
inline constexpr std::size_t kControlLineLimit = 1024 * 1024;
// The control line buffer starts this large and grows up to the limit.
inline constexpr std::size_t kControlLineInitial = 64 * 1024;
// Buffer of the helper for a data-channel request line, and the longest
// reply line (before its line feed) the app accepts.
inline constexpr std::size_t kDialLineLimit = 4096;

}  // namespace novra::tunnel::wire
