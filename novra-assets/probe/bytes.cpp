/*
 * Pairs big-endian bytes into native UTF-16 units before converting them; an odd last byte is
 * dropped.
 */
#include "novra-assets/probe/bytes.hpp"

#include <vector>

#include "novra-core/text.hpp"

namespace novra::assets::probe {

std::string utf16be_lossy(Bytes b) {
  std::vector<std::uint16_t> units(b.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = be16(b, 2 * i);
  return core::utf16_lossy(units);
}

}  // namespace novra::assets::probe
