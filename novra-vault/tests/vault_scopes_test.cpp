/*
 * Exercises the scope stores, the machine and user identity behind them and the service's revision
 * counter against real files and environment variables. The fixture points the data directory at a
 * scratch folder before it opens the main catalog, so member order matters there. Environment
 * edits are undone when their guard objects leave scope, in reverse order, which lets a test stack
 * several on one variable.
 */
#include "novra-vault/vault_scopes.hpp"

#include <stdlib.h>

#include <thread>

#include <gtest/gtest.h>

#include "novra-stores/paths.hpp"
#include "novra-vault/vault_service.hpp"
#include "platform/runtime.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::vault {
namespace {

// Sets a variable, or unsets it for nullopt, and puts the earlier state back on destruction. An
// earlier empty value is kept apart from an unset one. `name` is held as a bare pointer, so it
// must outlive the object; the tests pass literals.
struct Env {
  const char* name;
  std::optional<std::string> saved;
  Env(const char* n, std::optional<std::string> value) : name(n) {
    if (const char* v = std::getenv(n)) saved = v;
    if (value) ::setenv(n, value->c_str(), 1);
    else ::unsetenv(n);
  }
  ~Env() {
    if (saved) ::setenv(name, saved->c_str(), 1);
    else ::unsetenv(name);
  }
};

// Members are built top to bottom: NOVRA_DATA_DIR must name the scratch folder before
// artistvault_dir() is asked for the main store's place.
struct ScopeStores : ::testing::Test {
  novra::testing::ScratchDir dir;
  Env data_dir{"NOVRA_DATA_DIR", dir.path().string()};
  SharedCatalog main_store =
      std::make_shared<CatalogSlot>(stores::open_catalog_store(stores::artistvault_dir(), "fp", "me"));
  VaultScopes shared{main_store};
};

TEST_F(ScopeStores, MainIsTheStoreOpenedAtStart) {
  EXPECT_EQ(shared.store("main"), main_store);
  EXPECT_FALSE(std::filesystem::exists(dir / "artistvault" / "scopes" / "main"));
  EXPECT_EQ(shared.names(), std::vector<std::string>{"main"});
}

// Both threads race for a scope nobody has opened; equal pointers show that the loser got the
// winner's store and not a second one on the same folder.
TEST_F(ScopeStores, ConcurrentFirstRequestsOpenOneStore) {
  SharedCatalog a, b;
  std::thread t1([&] { a = shared.store("a-1"); });
  std::thread t2([&] { b = shared.store("a-1"); });
  t1.join();
  t2.join();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "artistvault" / "scopes" / "a-1"));
  {
    std::lock_guard lock(a->mutex);
    EXPECT_EQ(a->value.dir, dir / "artistvault" / "scopes" / "a-1");
    EXPECT_EQ(a->value.identity.fingerprint, machine_id());
  }
  EXPECT_EQ(shared.store("a-1"), a);
}

// "handmade" exists on disk but was not requested, so it is not listed; "zeta" is opened before
// "alpha" to show that opening order does not count.
TEST_F(ScopeStores, ListIsMainThenOpenScopesInByteOrder) {
  std::filesystem::create_directories(dir / "artistvault" / "scopes" / "handmade");
  shared.store("zeta");
  shared.store("alpha");
  EXPECT_EQ(shared.names(), (std::vector<std::string>{"main", "alpha", "zeta"}));
}

TEST(MachineIdentity, FromTheIdFileOrTheFallback) {
  novra::testing::ScratchDir dir;
  Env user("USERNAME", "u");
  Env computer("COMPUTERNAME", std::nullopt);
  Env host("HOSTNAME", "h");
  // 32 hex digits are accepted and 31 are not; in "pieces" the 36-digit run is picked out of the
  // words around it.
  novra::testing::write_file(dir / "id32", "0123456789abcdef0123456789abcdef\n");
  novra::testing::write_file(dir / "id31", "0123456789abcdef0123456789abcde\n");
  novra::testing::write_file(dir / "pieces", "MachineGuid REG_SZ  0123456789abcdef0123456789abcdef0000\r\n\r\n");
  EXPECT_EQ(machine_id_from(dir / "id32"), "win:0123456789abcdef0123456789abcdef");
  EXPECT_EQ(machine_id_from(dir / "pieces"), "win:0123456789abcdef0123456789abcdef0000");
  EXPECT_EQ(machine_id_from(dir / "id31"), "fallback:h:u");
  EXPECT_EQ(machine_id_from(dir / "missing"), "fallback:h:u");
  {
    // Set but empty still counts as a host name: the result has an empty host and does not move on
    // to HOSTNAME's "h".
    Env empty_computer("COMPUTERNAME", "");
    EXPECT_EQ(machine_id_from(dir / "missing"), "fallback::u");
  }
  Env no_host("HOSTNAME", std::nullopt);
  EXPECT_EQ(machine_id_from(dir / "missing"), "fallback:unknown-host:u");
}

TEST(MachineIdentity, UserName) {
  Env username("USERNAME", std::nullopt);
  Env user("USER", std::nullopt);
  EXPECT_EQ(current_user_name(), "unknown");
  Env user2("USER", "bob");
  EXPECT_EQ(current_user_name(), "bob");
  // USERNAME comes before USER, but 0xff is not valid UTF-8, so the lookup falls through to "bob".
  Env username2("USERNAME", "\xff");
  EXPECT_EQ(current_user_name(), "bob") << "a value that is not text counts as unset";
  Env username3("USERNAME", "alice");
  EXPECT_EQ(current_user_name(), "alice");
}

struct RecordedEvents final : VaultEvents {
  std::vector<std::uint64_t> revisions;
  void store_changed(std::uint64_t revision) override { revisions.push_back(revision); }
  void scan_progress(const ScanProgress&) override {}
  void warning(std::string_view) override {}
};

TEST(VaultChanged, EachCallRaisesTheRevisionByOne) {
  platform::Runtime runtime;
  auto events = std::make_shared<RecordedEvents>();
  VaultService vault(VaultDeps{.scopes = nullptr, .events = events, .runtime = runtime});
  for (int i = 1; i <= 3; ++i) vault.changed();
  EXPECT_EQ(events->revisions, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(vault.revision(), 3u);
  runtime.shutdown();
}

}  // namespace
}  // namespace novra::vault
