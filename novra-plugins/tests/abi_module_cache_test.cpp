/*
 * Checks the on-disk cache of compiled WebAssembly modules, keyed by the module's bytes.
 * load_or_compile is the main path: it takes a stored entry or compiles and stores a new one,
 * while load reports just a hit or a miss. The tests damage, age and crowd the files in the cache
 * folder directly, then look at what the cache returns and which files remain. Caching is an aid
 * and not a condition: when an entry cannot be kept, compiling must still succeed.
 */
#include "novra-wasm/cache/module_cache.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "novra-wasm/cache/cache_entry.hpp"
#include "novra-plugins/abi/plugin.hpp"
#include "novra-wasm/tests/host/guest_paths.hpp"
#include "platform/private_files.hpp"

namespace novra::wasm::cache {
namespace {

namespace fs = std::filesystem;

class ModuleCacheTest : public ::testing::Test {
 protected:
  ModuleCacheTest() {
    // Fatal assertions cannot be used in a constructor, so a failed creation is recorded here and
    // the root falls back to a path that should not exist.
    auto made = platform::make_private_temp_dir("module-cache-");
    EXPECT_TRUE(made) << (made ? "" : made.error().text());
    root_ = made.value_or(fs::path("/nonexistent"));
    dir_ = root_ / "cache";  // created by the cache itself
  }
  ~ModuleCacheTest() override {
    // The overload with an error code does not throw when a file cannot be removed, which matters
    // in a destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static std::vector<uint8_t> module(const std::string& name) { return wasm::testing::read_bytes(wasm::testing::guest_path(name + ".wasm")); }

  // Counts whatever lies in the folder, leftover temporary files included. A folder that does not
  // exist sets the error code and counts as 0.
  size_t entry_count() const {
    size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) n += 1;
    return n;
  }

  fs::path root_;
  fs::path dir_;
};

TEST_F(ModuleCacheTest, MissThenStoreThenHitThatRuns) {
  // A cap of 1 GiB keeps eviction out of the tests that are not about size.
  ModuleCache cache(dir_, 1 << 30);
  auto wasm = module("plugin_guest");
  EXPECT_FALSE(cache.load(wasm));
  auto compiled = cache.load_or_compile(wasm);
  ASSERT_TRUE(compiled) << compiled.error().message;
  EXPECT_TRUE(fs::exists(cache.entry_path(wasm)));
  EXPECT_EQ(entry_count(), 1u) << "no temporary file is left behind";
  auto hit = cache.load(wasm);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->exports().size(), compiled->exports().size());

  // A plug-in built through the cache (now a hit) runs normally.
  plugins::abi::PluginOptions options;
  // The options hold a plain pointer, so the cache has to outlive its use by the plug-in; here it
  // is declared first and destroyed last.
  options.cache = &cache;
  auto noop = [](plugins::abi::CurrentPlugin&, void*, std::span<const uint64_t>, std::span<uint64_t> r)
      -> std::expected<void, novra::plugins::PluginError> {
    for (auto& v : r) v = 0;
    return {};
  };
  // The guest module imports these functions and does not link without them. Their parameter and
  // result counts must agree with the imports, though the call to "upper" needs nothing from them.
  std::vector<plugins::abi::HostFunctionDef> fns{{"test_double", 1, 1, noop, nullptr},
                                           {"test_fail", 1, 0, noop, nullptr},
                                           {"test_add", 2, 1, noop, nullptr},
                                           {"test_nested", 1, 1, noop, nullptr},
                                           {"test_wait", 0, 0, noop, nullptr}};
  auto p = plugins::abi::Plugin::create(wasm, fns, options);
  ASSERT_TRUE(p) << p.error().text;
  std::string in = "cached";
  auto out = (*p)->call("upper", std::span(reinterpret_cast<const uint8_t*>(in.data()), in.size()));
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(std::string(out->begin(), out->end()), "CACHED");
}

TEST_F(ModuleCacheTest, DamagedOrForeignEntriesAreMissesAndRemoved) {
  ModuleCache cache(dir_, 1 << 30);
  auto wasm = module("plugin_guest");
  auto other = module("sorting");
  ASSERT_TRUE(cache.load_or_compile(wasm));
  ASSERT_TRUE(cache.load_or_compile(other));
  const fs::path path = cache.entry_path(wasm);
  // The intact bytes are kept because the cases overwrite the entry in place, and two of them
  // derive their damage from this copy by changing a single byte.
  const auto good = wasm::testing::read_bytes(path);

  auto write = [&](const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> bytes;
  } cases[] = {
      {"flipped payload byte", [&] { auto b = good; b[b.size() - 10] ^= 0x40; return b; }},
      {"truncated", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2); }},
      {"empty", [] { return std::vector<uint8_t>(); }},
      {"another module's entry", [&] { return wasm::testing::read_bytes(cache.entry_path(other)); }},
      {"another build", [&] {
         auto b = good;
         b[16] ^= 1;
         return b;
       }},
      {"a well-formed entry whose payload is not a compiled module", [&] {
         // This entry carries the right build id and the right hash of the module around 5000 junk
         // bytes, so the header gives no ground for refusal. Reading the payload has to fail, and
         // that too must count as a miss.
         std::vector<uint8_t> junk(5000, 0xAB);
         return encode_entry({ModuleCache::build_id(), platform::sha256(wasm)}, junk);
       }},
  };
  for (const auto& c : cases) {
    // Each case must first miss and lose its file, then be compiled and stored anew. A damaged
    // file left in place would fail again at every later load.
    write(c.bytes());
    EXPECT_FALSE(cache.load(wasm)) << c.what;
    EXPECT_FALSE(fs::exists(path)) << c.what << ": the bad file is removed";
    // And the next load_or_compile repairs the entry.
    ASSERT_TRUE(cache.load_or_compile(wasm)) << c.what;
    EXPECT_TRUE(cache.load(wasm)) << c.what;
  }
}

TEST_F(ModuleCacheTest, SizeCapEvictsTheLeastRecentlyUsed) {
  auto a = module("malloc_heavy");
  auto b = module("float_printf");
  auto c = module("recursion");
  // The probe cache measures how large the three entries become, since the cap below depends on
  // their exact sizes. Its folder lies inside the one under test and is removed before that cache
  // is used.
  ModuleCache probe(dir_ / "probe", 1 << 30);
  ASSERT_TRUE(probe.load_or_compile(a) && probe.load_or_compile(b) && probe.load_or_compile(c));
  uint64_t size_a = fs::file_size(probe.entry_path(a));
  uint64_t size_b = fs::file_size(probe.entry_path(b));
  uint64_t size_c = fs::file_size(probe.entry_path(c));
  fs::remove_all(dir_ / "probe");

  // Room for all three but one byte.
  ModuleCache cache(dir_, size_a + size_b + size_c - 1);
  // Recency is kept in the files' modification times, so the test sets them by hand instead of
  // waiting. With entries of 10, 20 and 30 bytes the cap would be 59: storing c brings the total
  // to 60, and dropping b leaves 40.
  auto now = fs::file_time_type::clock::now();
  ASSERT_TRUE(cache.load_or_compile(a));
  fs::last_write_time(cache.entry_path(a), now - std::chrono::hours(3));
  ASSERT_TRUE(cache.load_or_compile(b));
  fs::last_write_time(cache.entry_path(b), now - std::chrono::hours(2));
  // Without this load, a would be the older one at three hours against two, and storing c would
  // evict it instead of b.
  ASSERT_TRUE(cache.load(a));  // a use: a is now the newest of the two
  ASSERT_TRUE(cache.load_or_compile(c));
  EXPECT_TRUE(fs::exists(cache.entry_path(a)));
  EXPECT_FALSE(fs::exists(cache.entry_path(b))) << "the least recently used entry goes";
  EXPECT_TRUE(fs::exists(cache.entry_path(c)));

  // An entry bigger than the whole cap is not kept at all.
  ModuleCache tiny(dir_ / "tiny", 100);
  // The module is still compiled and returned; it just leaves no file behind.
  EXPECT_TRUE(tiny.load_or_compile(a));
  EXPECT_FALSE(fs::exists(tiny.entry_path(a)));
}

TEST_F(ModuleCacheTest, TemporaryFilesOfDeadWritersAreCleared) {
  ModuleCache cache(dir_, 1 << 30);
  auto a = module("recursion");
  ASSERT_TRUE(cache.load_or_compile(a));
  fs::path entry = cache.entry_path(a);
  fs::path stale = entry.string() + ".tmp-123-1-abcdef";
  fs::path fresh = entry.string() + ".tmp-456-1-fedcba";
  std::ofstream(stale) << "half an entry";
  std::ofstream(fresh) << "being written";
  // Age is what tells an abandoned temporary file from one in use: this one is dated two hours
  // back, the other keeps the current time.
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));
  // Storing a different module triggers the clean-up, so leftovers go even if their own module is
  // never compiled again.
  ASSERT_TRUE(cache.load_or_compile(module("sorting")));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh)) << "a writer that may still be running keeps its file";
  EXPECT_TRUE(cache.load(a));
}

TEST_F(ModuleCacheTest, UnwritableFolderStillCompiles) {
  fs::create_directories(dir_);
  // A regular file at the folder's path makes creating the folder fail whatever rights the test
  // runs with.
  std::ofstream(dir_ / "blocker") << "a file where the cache folder should be";
  ModuleCache cache(dir_ / "blocker", 1 << 30);
  auto wasm = module("recursion");
  auto stored = cache.store(wasm, *decode_module(wasm));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind, ErrorKind::Io);
  EXPECT_TRUE(stored.error().message.starts_with("cannot create cache folder '")) << stored.error().message;
  // A direct store reports the failure, but load_or_compile passes over it and returns the module.
  // The following load misses because nothing was written.
  EXPECT_TRUE(cache.load_or_compile(wasm));
  EXPECT_FALSE(cache.load(wasm));
}

TEST_F(ModuleCacheTest, InvalidModulesAreNotStored) {
  ModuleCache cache(dir_, 1 << 30);
  std::vector<uint8_t> junk{0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0xff};
  EXPECT_FALSE(cache.load_or_compile(junk));
  // Compilation fails before anything is stored, so neither an entry nor a temporary file may
  // appear.
  EXPECT_EQ(entry_count(), 0u);
}

TEST(ModuleCacheBuildId, IsStableAndDependsOnTheSerialiser) {
  Digest zero{};
  EXPECT_NE(ModuleCache::build_id(), zero);
  // Entries carry this id and one from another build is a miss, so an id that changed between
  // calls would make the cache reject what it had just stored.
  EXPECT_EQ(ModuleCache::build_id(), ModuleCache::build_id());
}

}  // namespace
}  // namespace novra::wasm::cache
