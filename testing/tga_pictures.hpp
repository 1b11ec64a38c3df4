#pragma once
// Small pictures for scan and thumbnail fixtures.
#include <filesystem>

namespace novra::testing {

// Writes `count` uncompressed 24-bit TGA pictures of 16 x 16 pixels, no two
// alike, as dir/d<i / per_folder>/t<i>.tga.
void write_tga_pictures(const std::filesystem::path& dir, int count, int per_folder);

}  // namespace novra::testing
