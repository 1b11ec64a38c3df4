// Replays the kept corpus of hostile files (the fuzz targets' seeds and past
// findings) through the normal build: every file must give a result or a
// clean error, never a crash.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "novra-assets/fuzz/fuzz_input.hpp"
#include "novra-assets/model_stats.hpp"
#include "novra-assets/probe/mp4.hpp"
#include "novra-assets/sbsar/description.hpp"
#include "novra-assets/tests/probe_test_support.hpp"
#include "novra-assets/sniff.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "novra-assets/thumb.hpp"

namespace novra::assets {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// Directory order is unspecified, so the paths are sorted to keep the order of the seeds, and of
// any failures, the same from run to run. A corpus folder that does not exist makes the iterator
// throw, which fails the test.
std::vector<fs::path> corpus(const char* name) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fs::path(NOVRA_SOURCE_DIR) / "novra-assets/fuzz/corpus" / name))
    files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Turns a seed into a real file: split_input picks one of `exts` and the content from the seed's
// bytes, and only the content is written. The caller keeps `ext` after `bytes` is destroyed, so
// that view must not point into the seed's buffer.
template <std::size_t N>
fs::path materialise(const ScratchDir& dir, const fs::path& seed, const std::string_view (&exts)[N],
                     std::string_view& ext) {
  const std::string bytes = testing::read_file(seed);
  const auto input = fuzz::split_input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), exts);
  ext = input.ext;
  // The extension is added to the seed's full name and does not replace part of it: "a.b" with
  // "png" becomes "a.b.png".
  const fs::path path = dir / (seed.filename().string() + "." + std::string(ext));
  testing::write_file(path, std::string(reinterpret_cast<const char*>(input.content.data()), input.content.size()));
  return path;
}

TEST(HostileCorpus, SniffingGivesFactsOrCleanErrors) {
  ScratchDir dir;
  const auto files = corpus("sniff");
  // Without this an empty corpus would pass, as the loop would check nothing.
  ASSERT_FALSE(files.empty());
  for (const auto& seed : files) {
    std::string_view ext;
    const fs::path path = materialise(dir, seed, fuzz::kImageExtensions, ext);
    auto r = asset_sniff(path, ext);
    // A success needs no further check, because what is tested is that the call returns at all.
    if (!r) {
      EXPECT_TRUE(r.error().text.starts_with("sniff")) << seed << ": " << r.error().text;
    }
  }
}

// The package seeds (selector byte 0): the intact ones describe without a
// word; the damaged ones, whose structure still reads, describe too, with
// their checksum mismatch logged once.
TEST(HostileCorpus, DamagedChecksumsOfPackagesAreReadPast) {
  ScratchDir dir;
  std::size_t damaged = 0;
  for (const auto& seed : corpus("sbsar")) {
    const std::string name = seed.filename().string();
    if (!name.starts_with("package-") && !name.starts_with("damaged-")) continue;
    const std::string bytes = testing::read_file(seed);
    ASSERT_FALSE(bytes.empty());
    // Stops on a seed whose name promises a package but whose selector says otherwise.
    ASSERT_EQ(bytes[0], '\0') << seed;
    const fs::path path = dir / name;
    // The selector belongs to the fuzz input and not to the package, so the file starts at the
    // seed's second byte.
    testing::write_file(path, bytes.substr(1));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // Asserted before the capture starts: leaving the test between the two capture calls would
    // keep stderr redirected.
    ASSERT_NE(f, nullptr);
    ::testing::internal::CaptureStderr();
    auto r = sbsar::sbsar_read_description(f);
    const std::string log = ::testing::internal::GetCapturedStderr();
    std::fclose(f);
    EXPECT_TRUE(r.has_value()) << seed << ": " << r.error().text;
    if (name.starts_with("package-")) {
      EXPECT_EQ(log, "") << seed;
      continue;
    }
    ++damaged;
    EXPECT_TRUE(log.starts_with("[novra-assets] 7z: ")) << seed << ": " << log;
    EXPECT_TRUE(log.ends_with(" CRC mismatch; reading past it\n")) << seed << ": " << log;
    // Together with the two checks above, a single newline means that the log is exactly one
    // message.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << seed << ": " << log;
  }
  // Shows that the damaged branch really ran; a renamed or missing set of seeds would otherwise
  // pass unnoticed.
  EXPECT_GE(damaged, 4u);
}

TEST(HostileCorpus, ThumbnailsAreSmallOrCleanErrors) {
  ScratchDir dir;
  for (const auto& seed : corpus("thumb")) {
    std::string_view ext;
    const fs::path path = materialise(dir, seed, fuzz::kImageExtensions, ext);
    auto r = asset_make_thumb(path, ext, "00ff", 64, dir / "pool");
    if (r) {
      EXPECT_LE(std::max(r->width, r->height), 64u) << seed;
      // Guards very long pictures: 6400 by 1 scaled to a width of 64 has a height of 0.01, which
      // must not end up as zero.
      EXPECT_GE(std::min(r->width, r->height), 1u) << seed;
    } else {
      EXPECT_TRUE(r.error().text.starts_with("make_thumb: ")) << seed << ": " << r.error().text;
    }
    // All seeds use the same key "00ff", so the pool is removed to keep one seed's thumbnail from
    // being met by the next.
    fs::remove_all(dir / "pool");
  }
}

TEST(HostileCorpus, ModelStatisticsAreCountsOrCleanErrors) {
  ScratchDir dir;
  for (const auto& seed : corpus("model_stats")) {
    std::string_view ext;
    const fs::path path = materialise(dir, seed, fuzz::kModelExtensions, ext);
    auto r = asset_model_stats(path, ext);
    if (r) {
      // Both counts are optional fields, so a result alone does not show that anything was
      // counted.
      EXPECT_TRUE(r->triCount.has_value() && r->meshCount.has_value()) << seed;
    } else {
      EXPECT_TRUE(r.error().text.starts_with("model_stats: ")) << seed << ": " << r.error().text;
    }
  }
}

// The forms that take a file's content already read answer every hostile
// file exactly as the forms that read it: the same facts, thumbnail or error.
template <class T>
void expect_same(const std::expected<T, AssetError>& got, const std::expected<T, AssetError>& want,
                 const fs::path& seed) {
  // The text after the check is built only on failure, so error() is read only where there is an
  // error to name. "a result against make_thumb: ..." means that the first form succeeded where
  // the second refused.
  EXPECT_TRUE(fuzz::same_outcome(got, want)) << seed << ": " << (got ? "a result" : got.error().text) << " against "
                                              << (want ? "a result" : want.error().text);
}

std::vector<std::uint8_t> content_of(const fs::path& path) {
  const std::string bytes = testing::read_file(path);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Each picture of the sniff and thumbnail corpora as a file in `dir`.
template <class F>
void for_each_picture(ScratchDir& dir, F&& each) {
  // Both sets share `dir`, so seeds of the same name and extension use the same path. That works
  // because `each` runs straight after its file is written, before the next seed can replace it.
  for (const char* set : {"sniff", "thumb"}) {
    for (const auto& seed : corpus(set)) {
      std::string_view ext;
      const fs::path path = materialise(dir, seed, fuzz::kImageExtensions, ext);
      each(seed, path, ext);
    }
  }
}

TEST(HostileCorpus, ReadersGiveTheSameFromBytesAsFromTheFile) {
  ScratchDir dir;
  for_each_picture(dir, [&](const fs::path& seed, const fs::path& path, std::string_view ext) {
    const auto bytes = content_of(path);
    expect_same(asset_sniff(path, bytes, ext), asset_sniff(path, ext), seed);
    // Each form gets its own pool: with a shared one, the second call could meet the first one's
    // thumbnail under the same key, and the comparison would prove nothing.
    auto from_bytes = asset_make_thumb(path, bytes, ext, "00ff", 64, dir / "pool-bytes");
    auto from_file = asset_make_thumb(path, ext, "00ff", 64, dir / "pool-file");
    expect_same(from_bytes, from_file, seed);
    fs::remove_all(dir / "pool-bytes");
    fs::remove_all(dir / "pool-file");
  });
  for (const auto& seed : corpus("model_stats")) {
    std::string_view ext;
    const fs::path path = materialise(dir, seed, fuzz::kModelExtensions, ext);
    // The temporary vector lives until the whole statement ends, so the reader can use its bytes
    // throughout the call.
    expect_same(asset_model_stats(path, content_of(path), ext), asset_model_stats(path, ext), seed);
  }
}

// A copy of some bytes that ends flush against a page that cannot be read,
// so that a reader running past their end faults at once, where a heap
// buffer would let it read its neighbour unseen (the image libraries are not
// built with the sanitizers).
class GuardedBytes {
 public:
  // Maps whole pages for the data plus one guard page, then places the data against the guard.
  // With 4096-byte pages, 5000 bytes need 2 data pages, so length_ is 12288, the guard starts at
  // 8192 and data_ is base_ + 3192. For empty input there are no data pages: the mapping is the
  // guard alone and data_ points at it, so reading even one byte faults.
  explicit GuardedBytes(const std::vector<std::uint8_t>& bytes) : size_(bytes.size()) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t data_pages = (size_ + page - 1) / page;
    length_ = (data_pages + 1) * page;
    void* p = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<std::uint8_t*>(p);
    if (mprotect(base_ + data_pages * page, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
    data_ = base_ + data_pages * page - size_;
    // An empty vector may have a null data(), which memcpy must not be given even for a size of
    // zero.
    if (size_) std::memcpy(data_, bytes.data(), size_);
  }
  ~GuardedBytes() { munmap(base_, length_); }
  // A copy would unmap the same pages a second time, so the mapping has exactly one owner.
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  // The view is valid only while this object lives, as the destructor unmaps the pages.
  std::span<const std::uint8_t> span() const { return {data_, size_}; }

 private:
  std::size_t size_, length_ = 0;
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
};

TEST(HostileCorpus, ReadersOfBytesStayInsideThem) {
  ScratchDir dir;
  for_each_picture(dir, [&](const fs::path& seed, const fs::path& path, std::string_view ext) {
    // No expectation checks for an overrun: reading past the end kills the process with a signal,
    // so getting past both calls is the proof. Each picture gets its own mapping, released when
    // the callback returns.
    const GuardedBytes bytes(content_of(path));
    auto sniffed = asset_sniff(path, bytes.span(), ext);
    if (!sniffed) {
      EXPECT_TRUE(sniffed.error().text.starts_with("sniff")) << seed << ": " << sniffed.error().text;
    }
    auto thumb = asset_make_thumb(path, bytes.span(), ext, "00ff", 64, dir / "pool");
    if (!thumb) {
      EXPECT_TRUE(thumb.error().text.starts_with("make_thumb: ")) << seed << ": " << thumb.error().text;
    }
    fs::remove_all(dir / "pool");
  });
}

TEST(HostileCorpus, MovieBoxesGiveAVideoOrNothing) {
  ScratchDir dir;
  const auto files = corpus("probe");
  ASSERT_FALSE(files.empty());
  for (const auto& seed : files) {
    std::string_view ext;
    const fs::path path = materialise(dir, seed, fuzz::kVideoExtensions, ext);
    auto fd = probe::testing::open_file(path);
    ASSERT_TRUE(fd) << seed;
    auto r = probe::mp4_read_probe(fd.get(), ext);
    // Giving nothing is accepted here; only a probe that claims to have read the clip is held to
    // the facts below.
    if (r) {
      EXPECT_EQ(r->kind, "video") << seed;
      EXPECT_TRUE(r->durationSec && *r->durationSec > 0) << seed << ": the seeds are whole clips";
    }
  }
}

}  // namespace
}  // namespace novra::assets
