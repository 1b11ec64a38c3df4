#include "novra-vault/root_temps.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "novra-stores/catalog_store.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::vault {
namespace {
namespace fs = std::filesystem;

// A pid that has certainly ended: a child of this test, waited for.
pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

SharedCatalog store_with_roots(const fs::path& dir, std::vector<stores::VaultRoot> roots) {
  auto store = std::make_shared<CatalogSlot>(stores::open_catalog_store(dir, "fp", "me"));
  store->value.roots = std::move(roots);
  return store;
}

// After a kill mid-write, the temporaries of the state document, the marker
// and the thumbnails stay in the library folder; start-up takes those of
// ended writers from every root's vault folder and nothing else.
TEST(RootTemps, TakesEndedWritersTemporariesFromEveryRootsVaultFolder) {
  novra::testing::ScratchDir dir;
  const fs::path lib = dir / "lib", other = dir / "other", content = dir / "content";
  const std::string dead = std::to_string(ended_pid());
  const std::string alive = std::to_string(::getpid());
  using novra::testing::write_file;
  write_file(lib / ".artistvault/state/dev-1.json", "{}");
  write_file(lib / (".artistvault/state/dev-1.json.tmp-" + dead), "{\"v\": 1, \"dev");
  write_file(lib / (".artistvault/vault.json.tmp-" + dead), "{");
  write_file(lib / (".artistvault/thumbs/ab/.abcd.png.tmp-" + dead + "-1"), "png");
  write_file(lib / (".artistvault/state/dev-2.json.tmp-" + alive), "{");  // a writer still at work
  write_file(other / (".artistvault/state/dev-1.json.tmp-" + dead), "{");
  write_file(content / ("model.obj.tmp-" + dead), "the user's own file");

  VaultScopes scopes(store_with_roots(dir / "main-store", {{"l", lib.string(), "library", 1, std::nullopt},
                                                           {"c", content.string(), "content", 1, std::nullopt}}));
  scopes.adopt("chip", store_with_roots(dir / "chip-store", {{"o", other.string(), "library", 1, std::nullopt}}));

  EXPECT_EQ(remove_stale_root_temps(scopes), 4u);
  EXPECT_TRUE(fs::exists(lib / ".artistvault/state/dev-1.json"));
  EXPECT_FALSE(fs::exists(lib / (".artistvault/state/dev-1.json.tmp-" + dead)));
  EXPECT_FALSE(fs::exists(lib / (".artistvault/vault.json.tmp-" + dead)));
  EXPECT_FALSE(fs::exists(lib / (".artistvault/thumbs/ab/.abcd.png.tmp-" + dead + "-1")));
  EXPECT_TRUE(fs::exists(lib / (".artistvault/state/dev-2.json.tmp-" + alive)));
  EXPECT_FALSE(fs::exists(other / (".artistvault/state/dev-1.json.tmp-" + dead)));
  EXPECT_TRUE(fs::exists(content / ("model.obj.tmp-" + dead)));
}

}  // namespace
}  // namespace novra::vault
