/*
 * Scans the name and number pairs of /proc/self/io and picks out two of them.
 */
#include "testing/process_io.hpp"

#include <fstream>
#include <string>

namespace novra::testing {

std::optional<ProcessWrites> process_writes() {
  std::ifstream in("/proc/self/io");
  if (!in) return std::nullopt;
  ProcessWrites out;
  std::string key;
  std::uint64_t value = 0;
  bool seen = false;
  while (in >> key >> value) {
    if (key == "wchar:") out.wchar = value, seen = true;
    if (key == "write_bytes:") out.write_bytes = value;
  }
  // Without a wchar line there is no answer; a lacking write_bytes stays 0.
  if (!seen) return std::nullopt;
  return out;
}

}  // namespace novra::testing
