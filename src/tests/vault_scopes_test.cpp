/*
 * Tests the vault stores opened per scope, the machine and user names that identify their owner,
 * and the revision counter behind the change event. Env changes one process variable for the
 * length of a block, and the fixture uses it to point the data root at a scratch folder before the
 * main store is opened. The identity tests nest several Env objects to walk through the fallbacks.
 */
#include "src/app/vault_scopes.hpp"

#include <stdlib.h>

#include <thread>

#include <gtest/gtest.h>

#include "novra-stores/paths.hpp"
#include "src/tests/recording_sink.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::app {
namespace {

// Sets or unsets one environment variable and puts the old state back when it goes. Being unset
// and being empty are kept apart: nullopt unsets the variable, "" sets it to an empty value.
// Nested objects for one name unwind in reverse order, each restoring what it found.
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

struct VaultScopes : ::testing::Test {
  novra::testing::ScratchDir dir;
  // Declared after `dir`, whose path it needs, and before SetUp runs, because artistvault_dir()
  // has to resolve inside the scratch folder.
  Env data_dir{"NOVRA_DATA_DIR", dir.path().string()};
  AppShared shared;
  void SetUp() override {
    shared.vault = std::make_shared<Guarded<stores::CatalogStore>>(
        stores::open_catalog_store(stores::artistvault_dir(), "fp", "me"));
  }
};

TEST_F(VaultScopes, MainIsTheStoreOpenedAtStart) {
  EXPECT_EQ(vault_store_for_scope(shared, "main"), shared.vault);
  // The main scope has no folder of its own under "scopes".
  EXPECT_FALSE(std::filesystem::exists(dir / "artistvault" / "scopes" / "main"));
  EXPECT_EQ(vault_scope_list(shared), std::vector<std::string>{"main"});
}

// Both threads ask for a scope that is not open yet. They have to receive the same object,
// whichever comes first.
TEST_F(VaultScopes, ConcurrentFirstRequestsOpenOneStore) {
  SharedCatalog a, b;
  std::thread t1([&] { a = vault_store_for_scope(shared, "a-1"); });
  std::thread t2([&] { b = vault_store_for_scope(shared, "a-1"); });
  t1.join();
  t2.join();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "artistvault" / "scopes" / "a-1"));
  {
    std::lock_guard lock(a->mutex);
    EXPECT_EQ(a->value.dir, dir / "artistvault" / "scopes" / "a-1");
    // A scope opened later is identified by the real machine id, not by the "fp" given to the main
    // store in SetUp.
    EXPECT_EQ(a->value.identity.fingerprint, machine_id());
  }
  EXPECT_EQ(vault_store_for_scope(shared, "a-1"), a);
}

TEST_F(VaultScopes, ListIsMainThenOpenScopesInByteOrder) {
  // A folder that merely exists on disk is not listed; the list holds the scopes opened through
  // vault_store_for_scope.
  std::filesystem::create_directories(dir / "artistvault" / "scopes" / "handmade");
  vault_store_for_scope(shared, "zeta");
  vault_store_for_scope(shared, "alpha");
  EXPECT_EQ(vault_scope_list(shared), (std::vector<std::string>{"main", "alpha", "zeta"}));
}

TEST(MachineIdentity, FromTheIdFileOrTheFallback) {
  novra::testing::ScratchDir dir;
  Env user("USERNAME", "u");
  Env computer("COMPUTERNAME", std::nullopt);
  Env host("HOSTNAME", "h");
  // The two files differ by one digit: 32 hex digits make an id, 31 do not and lead to the
  // fallback. In the third file the id is a longer run between other words, and its 36 digits are
  // kept whole.
  novra::testing::write_file(dir / "id32", "0123456789abcdef0123456789abcdef\n");
  novra::testing::write_file(dir / "id31", "0123456789abcdef0123456789abcde\n");
  novra::testing::write_file(dir / "pieces", "MachineGuid REG_SZ  0123456789abcdef0123456789abcdef0000\r\n\r\n");
  EXPECT_EQ(machine_id_from(dir / "id32"), "win:0123456789abcdef0123456789abcdef");
  EXPECT_EQ(machine_id_from(dir / "pieces"), "win:0123456789abcdef0123456789abcdef0000");
  EXPECT_EQ(machine_id_from(dir / "id31"), "fallback:h:u");
  EXPECT_EQ(machine_id_from(dir / "missing"), "fallback:h:u");
  {
    // An empty COMPUTERNAME still counts as set, so the host part is empty and HOSTNAME is not
    // consulted.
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
  // A lone 0xff byte is not valid UTF-8, so USERNAME is passed over and USER is used. With valid
  // text USERNAME wins, as the last step shows.
  Env username2("USERNAME", "\xff");
  EXPECT_EQ(current_user_name(), "bob") << "a value that is not text counts as unset";
  Env username3("USERNAME", "alice");
  EXPECT_EQ(current_user_name(), "alice");
}

TEST(VaultChanged, EachCallRaisesTheRevisionByOne) {
  testing::RecordingSink sink;
  ManagedState state;
  AppHandle app{&sink, &state, nullptr};
  emit_vault_changed(app);  // no AppState yet: nothing happens
  EXPECT_TRUE(sink.taken().empty());
  auto app_state = std::make_shared<AppState>();
  state.manage(app_state);
  // The counter starts at 0 and is raised before the event is written, so three calls announce 1,
  // 2 and 3.
  for (int i = 1; i <= 3; ++i) emit_vault_changed(app);
  auto events = sink.taken();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].second, R"({"type":"storeChanged","store":"artistVault","revision":1})");
  EXPECT_EQ(events[2].second, R"({"type":"storeChanged","store":"artistVault","revision":3})");
  EXPECT_EQ(app_state->shared->vault_revision.load(), 3u);
}

}  // namespace
}  // namespace novra::app
