/*
 * Builds one 18-byte TGA header with blank pixels and reuses that buffer for every picture,
 * rewriting only the pixel bytes before each write.
 */
#include "testing/tga_pictures.hpp"

#include <string>

#include "testing/file_bytes.hpp"

namespace novra::testing {

void write_tga_pictures(const std::filesystem::path& dir, int count, int per_folder) {
  std::string bytes(18 + 16 * 16 * 3, '\0');
  bytes[2] = 2;  // uncompressed true-colour
  bytes[12] = 16;
  bytes[14] = 16;
  bytes[16] = 24;
  for (int i = 0; i < count; ++i) {
    for (std::size_t p = 18; p < bytes.size(); ++p) bytes[p] = static_cast<char>((p * 7 + i * 13) & 0xff);
    // The pattern above repeats every 256 pictures, so the index itself goes into the first four
    // pixel bytes, lowest byte first.
    for (int b = 0; b < 4; ++b) bytes[18 + b] = static_cast<char>((i >> (8 * b)) & 0xff);  // no two alike
    write_file(dir / ("d" + std::to_string(i / per_folder)) / ("t" + std::to_string(i) + ".tga"), bytes);
  }
}

}  // namespace novra::testing
