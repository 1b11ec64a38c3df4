// Damaged copies of real files: every reader must give a record or nothing,
// never crash, hang or allocate beyond its bounds (run under the sanitizer
// preset this also catches out-of-bounds reads).
#include <random>

#include <gtest/gtest.h>

#include "novra-assets/probe/avi.hpp"
#include "novra-assets/probe/file.hpp"
#include "novra-assets/probe/images.hpp"
#include "novra-assets/probe/mp4.hpp"
#include "novra-assets/tests/probe_test_support.hpp"

namespace novra::assets::probe {
namespace {
namespace fs = std::filesystem;
using namespace testing;

class DamagedFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new novra::testing::ScratchDir();
    const std::string d = dir_->path().string();
    run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-f", "lavfi", "-i",
              "sine=duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart",
              "-timecode", "00:00:01:00", "-metadata", "make=Acme", d + "/clip.mov"});
    run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-c:v", "mpeg4",
              d + "/clip.avi"});
    for (auto [name, spec] : {std::pair{"img.png", "PNG32:"}, std::pair{"img.jpg", "JPEG:"}, std::pair{"img.exr", "EXR:"},
                              std::pair{"img.psd", "PSD:"}, std::pair{"img.tga", "TGA:"}, std::pair{"img.hdr", "HDR:"}})
      run_tool({"convert", "-size", "24x12", "plasma:", std::string(spec) + d + "/" + name});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static novra::testing::ScratchDir* dir_;
};
novra::testing::ScratchDir* DamagedFiles::dir_ = nullptr;

TEST_F(DamagedFiles, MutatedHeadsGiveARecordOrNothing) {
  std::mt19937 rng(20261221);
  const fs::path scratch = dir_->path() / "damaged";
  int described = 0, refused = 0;
  for (std::string name : {"clip.mov", "clip.avi", "img.png", "img.jpg", "img.exr", "img.psd", "img.tga", "img.hdr"}) {
    const Buf original = file_bytes(dir_->path() / name);
    ASSERT_FALSE(original.empty()) << name;
    const fs::path copy = scratch.string() + fs::path(name).extension().string();
    // The undamaged file must be described, so the damage is what is tested.
    write_bytes(copy, original);
    ASSERT_TRUE(media_probe_file(copy, [] { return std::nullopt; })) << name;
    const std::size_t span = std::min<std::size_t>(original.size(), 4096);
    for (int round = 0; round < 300; ++round) {
      Buf damaged = original;
      const int flips = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < flips; ++i) {
        const std::size_t at = rng() % span;
        // Sizes and counts are the interesting targets: large values as often as random ones.
        damaged[at] = (rng() % 3 == 0) ? 0xFF : static_cast<std::uint8_t>(rng());
      }
      if (round % 5 == 0) damaged.resize(rng() % damaged.size());
      write_bytes(copy, damaged);
      auto got = media_probe_file(copy, [] { return std::nullopt; });
      if (!got) {
        ++refused;
        continue;
      }
      ++described;
      EXPECT_TRUE(got->kind == "image" || got->kind == "video") << name << " round " << round;
      EXPECT_EQ(got->probedBy, "header");
      EXPECT_NE(media_probe_to_json(*got), "");
    }
  }
  // Single-byte damage mostly leaves a describable header.
  EXPECT_GT(described, refused / 4);
}

TEST_F(DamagedFiles, HugeClaimsInsideTheMovieBox) {
  // Every 32-bit field of the movie box in turn is set to 0xFFFFFFFF.
  Buf original = file_bytes(dir_->path() / "clip.mov");
  const auto moov = std::search(original.begin(), original.end(), std::begin("moov"), std::begin("moov") + 4);
  ASSERT_NE(moov, original.end());
  const std::size_t start = static_cast<std::size_t>(moov - original.begin()) + 4;
  const fs::path copy = dir_->path() / "huge.mov";
  const std::size_t end = std::min(original.size(), start + 3000);
  for (std::size_t at = start; at + 4 <= end; at += 4) {
    Buf damaged = original;
    for (int i = 0; i < 4; ++i) damaged[at + i] = 0xFF;
    write_bytes(copy, damaged);
    auto fd = open_file(copy);
    auto got = mp4_read_probe(fd.get(), "mov");
    if (got) {
      EXPECT_TRUE(got->videoCodec.has_value());
    }
  }
}

}  // namespace
}  // namespace novra::assets::probe
