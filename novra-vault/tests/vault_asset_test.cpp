#include "novra-vault/vault_asset.hpp"

#include <gtest/gtest.h>

#include "novra-stores/paths.hpp"

namespace novra::vault {
namespace {
namespace fs = std::filesystem;

stores::VaultRoot root(const std::string& id, const std::string& path, const std::string& kind) {
  return stores::VaultRoot{id, path, kind, 0, std::nullopt};
}

// The scan, a baked preview and every list must agree on the folder, or a
// thumbnail is written where no reader looks for it.
TEST(VaultThumbsDir, FirstLibraryRootElseTheLocalFolder) {
  const fs::path local = stores::artistvault_dir() / "thumbs-local";
  struct Case {
    const char* what;
    std::vector<stores::VaultRoot> roots;
    std::optional<fs::path> shown;  // where readers resolve thumbRel
  };
  const Case cases[] = {
      {"no roots", {}, std::nullopt},
      {"content roots only", {root("a", "/v/a", "content"), root("b", "/v/b", "content")}, std::nullopt},
      {"a library after a content root",
       {root("a", "/v/a", "content"), root("l", "/v/lib", "library")},
       fs::path("/v/lib/.artistvault/thumbs")},
      {"the first of two libraries",
       {root("l1", "/v/one", "library"), root("l2", "/v/two", "library")},
       fs::path("/v/one/.artistvault/thumbs")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vault_thumbs_dir(c.roots), c.shown);
    EXPECT_EQ(vault_thumbs_write_dir(c.roots), c.shown.value_or(local));
  }
}

}  // namespace
}  // namespace novra::vault
