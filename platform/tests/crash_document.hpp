#pragma once
// A document that says how long it is and what fills it, so that a torn or
// mixed read is recognised. Shared by the crash test and its writer program.
#include <cstdio>
#include <string>

#include <fmt/format.h>

namespace novra::platform::testing {

inline std::string crash_document(int writer, int seq) {
  const std::size_t length =
      256 * 1024 + static_cast<std::size_t>((seq * 7919 + writer * 104729) % (768 * 1024));
  const char fill = static_cast<char>('a' + (writer + seq) % 26);
  return fmt::format("writer={} seq={} len={} fill={}\n", writer, seq, length, fill) + std::string(length, fill) +
         "\nend\n";
}

// Empty when `text` is a complete document, else what is wrong with it.
inline std::string check_crash_document(const std::string& text) {
  int writer = 0, seq = 0;
  std::size_t length = 0;
  char fill = 0;
  if (std::sscanf(text.c_str(), "writer=%d seq=%d len=%zu fill=%c", &writer, &seq, &length, &fill) != 4)
    return fmt::format("bad header in {} bytes", text.size());
  if (text != crash_document(writer, seq))
    return fmt::format("writer {} seq {}: torn or mixed ({} bytes)", writer, seq, text.size());
  return {};
}

}  // namespace novra::platform::testing
