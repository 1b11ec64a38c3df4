#pragma once
// What this process has written so far, from /proc/self/io: the bytes it
// passed to write(2) and its kin (`wchar`), and those it sent on to the
// storage layer (`write_bytes`, counted as pages are dirtied; nothing on a
// file system without a device, such as tmpfs).
#include <cstdint>
#include <optional>

namespace novra::testing {

struct ProcessWrites {
  std::uint64_t wchar = 0;
  std::uint64_t write_bytes = 0;
};

// None when /proc/self/io cannot be read.
std::optional<ProcessWrites> process_writes();

}  // namespace novra::testing
