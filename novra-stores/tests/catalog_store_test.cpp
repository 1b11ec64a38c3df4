/*
 * Opens catalog stores on scratch folders, ticks their clock and raises it from the state
 * documents of a library root. The identity lives both in memory and in device.json, so many
 * checks compare the two copies. Opening settles the identity and the roots; hlc_tick and
 * raise_hlc_from_library then move identity.hlc and store it. Tests that must show that nothing
 * was written delete device.json first and check that it stays away.
 */
#include "novra-stores/catalog_store.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "novra-stores/device_clock.hpp"
#include "novra-stores/state_doc.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "novra-stores/vault_roots.hpp"

namespace novra::stores {
namespace {
using testing::ScratchDir;

// Goes to the file and not to the store in memory, so it shows what a later open would find. The
// file must exist and parse, since the result is dereferenced unchecked.
DeviceIdentity stored_identity(const std::filesystem::path& dir) {
  auto text = testing::read_file(dir / "device.json");
  return *core::json::read_text(text, read_device_identity);
}

// Takes only lower-case hex with dashes at 8, 13, 18 and 23; comparing the two conditions also
// refuses a dash anywhere else. Position 14 opens the third group and holds the UUID version, 4
// for a random one.
bool is_uuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  }
  return s[14] == '4';
}

TEST(OpenCatalogStore, EmptyFolderGetsANewIdentity) {
  ScratchDir tmp;
  CatalogStore s = open_catalog_store(tmp / "store", "fp", "Ann");
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "store/index"));
  EXPECT_TRUE(is_uuid(s.identity.deviceId)) << s.identity.deviceId;
  EXPECT_EQ(s.identity.fingerprint, "fp");
  EXPECT_EQ(s.identity.displayName, "Ann");
  EXPECT_EQ(s.identity.hlc, 0);
  EXPECT_EQ(stored_identity(tmp / "store"), s.identity);
  EXPECT_TRUE(s.roots.empty());
  // The stored identity wins over the arguments: the fingerprint matches, so "Other" does not
  // replace "Ann".
  EXPECT_EQ(open_catalog_store(tmp / "store", "fp", "Other").identity, s.identity);
}

TEST(OpenCatalogStore, IdentityOnDisk) {
  // A readable identity is kept only if its fingerprint matches exactly: "FP" against "fp" gives a
  // new identity, but the old file is not quarantined, as nothing in it is corrupt. Text that does
  // not parse as an identity is moved to device.json.corrupt before a new one is stored.
  struct Case {
    std::string content;
    bool kept;
    bool quarantined;
  } cases[] = {
      {R"({"deviceId":"d1","fingerprint":"fp","hlc":-5,"displayName":"Old"})", true, false},
      {R"({"deviceId":"d1","fingerprint":"fp","hlc":7,"unknown":1})", true, false},
      {R"({"deviceId":"d1","fingerprint":"FP","hlc":7})", false, false},
      {R"({"deviceId":"d1","fingerprint":"fp","hlc":1.5})", false, true},
      {"", false, true},
      {"  ", false, true},
  };
  for (const Case& c : cases) {
    ScratchDir tmp;
    testing::write_file(tmp / "device.json", c.content);
    CatalogStore s = open_catalog_store(tmp.path(), "fp", "Ann");
    EXPECT_EQ(s.identity.deviceId == "d1", c.kept) << c.content;
    EXPECT_EQ(std::filesystem::exists(tmp / "device.json.corrupt"), c.quarantined) << c.content;
    if (c.kept) {
      // Comparing bytes also catches a rewrite with equal fields: the second case has an unknown
      // member that writing would drop.
      EXPECT_EQ(testing::read_file(tmp / "device.json"), c.content);  // not rewritten
    } else {
      EXPECT_EQ(stored_identity(tmp.path()), s.identity);
      EXPECT_EQ(s.identity.hlc, 0);
    }
  }
}

TEST(OpenCatalogStore, UnreadableFilesAreNeverWrittenOver) {
  ScratchDir tmp;
  // A folder where the file should be cannot be read (EISDIR) and must survive.
  std::filesystem::create_directories(tmp / "device.json/keep");
  std::filesystem::create_directories(tmp / "roots.json/keep");
  CatalogStore s = open_catalog_store(tmp.path(), "fp", "Ann");
  EXPECT_TRUE(s.identity_file_kept);
  EXPECT_TRUE(s.roots_file_kept);
  // A tick normally stores the new reading in device.json. Here it must leave the folder alone.
  hlc_tick(s, 100);
  EXPECT_TRUE(std::filesystem::exists(tmp / "device.json/keep"));
  s.roots.push_back(VaultRoot{"r", "/p", "content", 1, std::nullopt});
  EXPECT_FALSE(write_vault_roots(s));
  EXPECT_TRUE(std::filesystem::exists(tmp / "roots.json/keep"));
}

TEST(OpenCatalogStore, RootsFile) {
  ScratchDir tmp;
  testing::write_file(tmp / "roots.json", R"([{"id":"a","path":"/p","kind":"other","addedAtMs":1}])");
  EXPECT_EQ(open_catalog_store(tmp.path(), "fp", "Ann").roots.size(), 1u);
  // Without addedAtMs the entry is refused, and the whole list goes with it. The kind "other"
  // above was no obstacle.
  testing::write_file(tmp / "roots.json", R"([{"id":"a","path":"/p","kind":"content"}])");
  EXPECT_TRUE(open_catalog_store(tmp.path(), "fp", "Ann").roots.empty());
  EXPECT_TRUE(std::filesystem::exists(tmp / "roots.json.corrupt"));
}

TEST(DeviceClock, Ticks) {
  ScratchDir tmp;
  CatalogStore s = open_catalog_store(tmp.path(), "fp", "Ann");
  // The result is the larger of clock + 1 and now: 10 and 5 give 11, 10 and 500 give 500. At the
  // largest 64-bit value adding one would overflow, so the clock stays there.
  struct Case {
    std::int64_t clock, now, expected;
  } cases[] = {{10, 5, 11},
               {10, 11, 11},
               {10, 500, 500},
               {-3, -10, -2},
               {std::numeric_limits<std::int64_t>::max(), 0, std::numeric_limits<std::int64_t>::max()},
               {std::numeric_limits<std::int64_t>::max() - 1, 0, std::numeric_limits<std::int64_t>::max()}};
  for (const Case& c : cases) {
    s.identity.hlc = c.clock;
    EXPECT_EQ(hlc_tick(s, c.now), c.expected);
    EXPECT_EQ(stored_identity(tmp.path()).hlc, c.expected);
  }
  s.identity.hlc = 0;
  // Two ticks in the same millisecond still differ: 1000, then 1001.
  std::int64_t a = hlc_tick(s, 1000), b = hlc_tick(s, 1000);
  EXPECT_EQ(b, a + 1);
}

// The library root is added in memory only. A second store opened on the same folder does not know
// it until roots.json is written.
struct LibraryFixture : ::testing::Test {
  ScratchDir tmp;
  std::filesystem::path state = tmp / "lib/.artistvault/state";
  CatalogStore store;
  LibraryFixture() {
    store = open_catalog_store(tmp / "store", "fp", "Ann");
    store.roots.push_back(VaultRoot{"r", (tmp / "lib").string(), "library", 1, std::nullopt});
  }
  // Writes a state document with two readings, one at the top level and one on a tag, so a test
  // can choose which is larger. An explicit name replaces the usual device + ".json".
  void put(const std::string& device, std::int64_t top, std::int64_t cell, const std::string& name = "") {
    StateDoc d;
    d.deviceId = device;
    d.user = "u";
    d.hlc = top;
    d.assets["k"].tags["t"] = {true, cell};
    ASSERT_TRUE(write_state_doc(d, state / (name.empty() ? device + ".json" : name)));
  }
};

TEST_F(LibraryFixture, RaisesToTheLargestReading) {
  const std::int64_t now = 1'700'000'000'000;
  store.identity.hlc = 100;
  put("a", 50, 400);
  put("b", 900, 10);           // the top-level clock counts
  put("c", 5000, 5000, "c.JSON");  // wrong extension: ignored
  // A folder whose name matches must not stop the scan or count as a document.
  std::filesystem::create_directories(state / "d.json");
  raise_hlc_from_library(store, now);
  EXPECT_EQ(store.identity.hlc, 900);
  EXPECT_EQ(stored_identity(store.dir).hlc, 900);
  // Equal to the current clock: nothing is written.
  std::filesystem::remove(store.dir / "device.json");
  raise_hlc_from_library(store, now);
  EXPECT_FALSE(std::filesystem::exists(store.dir / "device.json"));
}

TEST_F(LibraryFixture, DoesNotFollowAClockFarAhead) {
  const std::int64_t now = 1'700'000'000'000;
  store.identity.hlc = 0;
  // The limit is inclusive: a reading of now + kMaxClockLeadMs is followed, one millisecond more
  // is ignored.
  put("liar", now + kMaxClockLeadMs + 1, now + 2 * kMaxClockLeadMs);
  put("near", now + kMaxClockLeadMs, 3);
  raise_hlc_from_library(store, now);
  EXPECT_EQ(store.identity.hlc, now + kMaxClockLeadMs);
  // The foreign document's other readings still count.
  put("liar", now + 3 * kMaxClockLeadMs, now + kMaxClockLeadMs - 5);
  // near.json holds a reading 5 ms above the one expected next and would hide it. The clock goes
  // back to 0 for the same reason.
  std::filesystem::remove(state / "near.json");
  store.identity.hlc = 0;
  raise_hlc_from_library(store, now);
  EXPECT_EQ(store.identity.hlc, now + kMaxClockLeadMs - 5);
}

TEST_F(LibraryFixture, NoLibraryRootOrNoFolder) {
  store.identity.hlc = 7;
  raise_hlc_from_library(store, 0);  // no state folder yet
  EXPECT_EQ(store.identity.hlc, 7);
  put("a", 99, 1);
  // The kind is compared with its case, so this root no longer counts as a library and the reading
  // 99 is not picked up.
  store.roots[0].kind = "Library";
  std::filesystem::remove(store.dir / "device.json");
  raise_hlc_from_library(store, 0);
  EXPECT_EQ(store.identity.hlc, 7);
  EXPECT_FALSE(std::filesystem::exists(store.dir / "device.json"));
}

TEST_F(LibraryFixture, OpeningPullsANewIdentityUp) {
  put("a", 1234, 1);
  testing::write_file(store.dir / "roots.json",
                      R"([{"id":"r","path":")" + (tmp / "lib").string() + R"(","kind":"library","addedAtMs":1}])");
  // The other fingerprint forces a new identity, which starts at 0. Opening then raises it to 1234
  // from the library named in roots.json, so its later ticks come after what the library already
  // holds.
  CatalogStore other = open_catalog_store(store.dir, "another machine", "Bob");
  EXPECT_NE(other.identity.deviceId, store.identity.deviceId);
  EXPECT_EQ(other.identity.hlc, 1234);
}

}  // namespace
}  // namespace novra::stores
