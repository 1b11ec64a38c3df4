/*
 * Checks ChipSecrets, which keeps values in a credential store and their names in an index file
 * per chip, and the plugin_keychain functions, which work on the store without that index. Most
 * tests use a store in memory that can be told to fail. The ChipSecretsKeyringInner tests repeat
 * the main path against the Secret Service and skip themselves unless they run inside the private
 * keyring. check_keychain_entries holds the steps that both kinds of store must pass.
 */
#include "novra-caps/chip_secrets.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "novra-caps/data_store.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "platform/tests/private_keyring.hpp"

namespace novra::caps {
namespace {
using novra::testing::read_file;
using novra::testing::ScratchDir;

// Member order matters: secrets is built last, from the store, the folder and a callback that uses
// the mutex and the list, and is destroyed first.
struct Fixture {
  ScratchDir dir;
  platform::MemoryCredentialStore store;
  std::mutex remembered_mutex;  // sets may run on several threads
  std::vector<std::string> remembered;
  ChipSecrets secrets{store, dir.path(), [this](std::string_view v) {
                        std::lock_guard lock(remembered_mutex);
                        remembered.emplace_back(v);
                      }};
  // Reads the raw file, so tests compare the exact bytes of the index and not what list() makes of
  // them.
  std::string index_text() { return read_file(dir / "chip/data/__secrets_index/names.json"); }
};

TEST(ChipSecrets, SetKeepsASortedIndexAndRemembersValues) {
  Fixture f;
  ASSERT_TRUE(f.secrets.set("chip", "b", "vb").has_value());
  ASSERT_TRUE(f.secrets.set("chip", "a", "va").has_value());
  // Taken after both names are in the index. Setting "b" again changes only its value, so the file
  // must not be rewritten and its time must stay the same.
  auto after_two = std::filesystem::last_write_time(f.dir / "chip/data/__secrets_index/names.json");
  ASSERT_TRUE(f.secrets.set("chip", "b", "vb2").has_value());  // index untouched
  EXPECT_EQ(std::filesystem::last_write_time(f.dir / "chip/data/__secrets_index/names.json"), after_two);
  EXPECT_EQ(f.index_text(), R"(["a","b"])");
  // The store's key begins with the secret's name and a dot and ends with the chip id, which keeps
  // equal names of two chips apart.
  EXPECT_EQ(f.store.read("b.com.pellam.quillmarsh/plugin/chip").value(), "vb2");
  // Each set passes its value on, the overwriting one too, in the order of the calls.
  EXPECT_EQ(f.remembered, (std::vector<std::string>{"vb", "va", "vb2"}));
  EXPECT_EQ(f.secrets.list("chip"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(f.secrets.has("chip", "a").value());
  EXPECT_FALSE(f.secrets.has("chip", "c").value());
}

TEST(ChipSecrets, NameAndValueLimits) {
  Fixture f;
  EXPECT_TRUE(f.secrets.set("chip", std::string(256, 'n'), "v").has_value());
  // One past the limit and the empty name, the two edges of the range.
  for (const std::string& name : {std::string(257, 'n'), std::string("")}) {
    auto r = f.secrets.set("chip", name, "v");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "secret name must be 1..=256 chars");
  }
  // The limit counts bytes: 100 characters of three bytes each make 300, which is over 256.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xE2\x82\xAC";  // 300 bytes
  EXPECT_FALSE(f.secrets.set("chip", wide, "v").has_value());
  auto too_long = f.secrets.set("chip", "big", std::string(1281, 'v'));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().code, core::ApiErrorCode::internal);
  // The value's length is refused by the write to the store, hence the keychain prefix and the
  // internal code instead of a message about the name.
  EXPECT_TRUE(too_long.error().message.starts_with("keychain write: ")) << too_long.error().message;
  EXPECT_FALSE(f.secrets.has("chip", "big").value());
}

TEST(ChipSecrets, DeleteAndDamagedIndex) {
  Fixture f;
  // Removing an unknown name succeeds and must not create an index file.
  ASSERT_TRUE(f.secrets.remove("chip", "never").has_value());
  EXPECT_FALSE(std::filesystem::exists(f.dir / "chip/data/__secrets_index/names.json"));
  ASSERT_TRUE(f.secrets.set("chip", "a", "1").has_value());
  ASSERT_TRUE(f.secrets.set("chip", "b", "2").has_value());
  ASSERT_TRUE(f.secrets.remove("chip", "a").has_value());
  EXPECT_EQ(f.index_text(), R"(["b"])");
  EXPECT_FALSE(f.store.read("a.com.pellam.quillmarsh/plugin/chip").has_value());
  // A damaged index reads as no names at all. The next set starts a fresh one, so it holds "c"
  // alone and "b" is no longer listed.
  novra::testing::write_file(f.dir / "chip/data/__secrets_index/names.json", "{broken");
  EXPECT_TRUE(f.secrets.list("chip").empty());
  ASSERT_TRUE(f.secrets.set("chip", "c", "3").has_value());
  EXPECT_EQ(f.index_text(), R"(["c"])");
  // When the store can't delete the entry, the name must stay in the index, or the secret would
  // remain without being listed.
  f.store.fail_removes(platform::CredentialError{platform::CredentialErrorKind::failed, "locked"});
  EXPECT_EQ(f.secrets.remove("chip", "c").error().message, "keychain delete: locked");
  EXPECT_EQ(f.index_text(), R"(["c"])");
}

TEST(ChipSecrets, ConcurrentSetsLoseNoName) {
  Fixture f;
  // Eight threads with ten names each make 80 distinct names. Two sets that both read the old
  // index and then wrote it would drop a name and leave fewer.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(f.secrets.set("chip", fmt::format("s{}-{}", t, i), "v").has_value());
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(f.secrets.list("chip").size(), 80u);
}

}  // namespace
// The entry operations every owner of a chip's compartment uses.
void check_keychain_entries(platform::CredentialStore& store) {
  EXPECT_EQ(plugin_keychain_get(store, "chip-a", "never written"), std::nullopt);
  ASSERT_TRUE(plugin_keychain_set(store, "chip-a", "oauth:gh", "first").has_value());
  // The second write replaces the first; chip-b's entry of the same name stays apart from both.
  ASSERT_TRUE(plugin_keychain_set(store, "chip-a", "oauth:gh", "second").has_value());
  ASSERT_TRUE(plugin_keychain_set(store, "chip-b", "oauth:gh", "other chip").has_value());
  ASSERT_TRUE(plugin_keychain_set(store, "chip-a", "api key \xC3\xA9t\xC3\xA9", "spaced").has_value());
  EXPECT_EQ(plugin_keychain_get(store, "chip-a", "oauth:gh"), "second");
  EXPECT_EQ(plugin_keychain_get(store, "chip-b", "oauth:gh"), "other chip");
  EXPECT_EQ(plugin_keychain_get(store, "chip-a", "api key \xC3\xA9t\xC3\xA9"), "spaced");
  // Names match whole: the start of a longer stored name finds nothing.
  EXPECT_EQ(plugin_keychain_get(store, "chip-a", "api key"), std::nullopt);
  ASSERT_TRUE(plugin_keychain_delete(store, "chip-a", "oauth:gh").has_value());
  EXPECT_EQ(plugin_keychain_get(store, "chip-a", "oauth:gh"), std::nullopt);
  EXPECT_EQ(plugin_keychain_get(store, "chip-b", "oauth:gh"), "other chip");
}

TEST(PluginKeychain, EntriesPerChipAndName) {
  platform::MemoryCredentialStore store;
  check_keychain_entries(store);
}

TEST(PluginKeychain, ReadFailureIsNothingAndWriteFailureIsNamed) {
  platform::MemoryCredentialStore store;
  ASSERT_TRUE(plugin_keychain_set(store, "chip", "n", "v").has_value());
  store.fail_reads(platform::CredentialError{platform::CredentialErrorKind::unavailable, "no bus"});
  // A failed read looks like a missing entry, since the getter has no way to report an error.
  EXPECT_EQ(plugin_keychain_get(store, "chip", "n"), std::nullopt);
  store.fail_writes(platform::CredentialError{platform::CredentialErrorKind::unavailable, "no bus"});
  // The kind of failure picks the prefix: unavailable gives "keychain open", failed gives
  // "keychain write".
  EXPECT_EQ(plugin_keychain_set(store, "chip", "n", "v").error().message, "keychain open: no bus");
  store.fail_writes(platform::CredentialError{platform::CredentialErrorKind::failed, "refused"});
  EXPECT_EQ(plugin_keychain_set(store, "chip", "n", "v").error().message, "keychain write: refused");
  // Clears the planned failure, so the next refusal comes from the value's length, one unit over
  // the maximum.
  store.fail_writes(std::nullopt);
  EXPECT_EQ(plugin_keychain_set(store, "chip", "n", std::string(platform::kCredentialMaxUnits + 1, 'x')).error().message.rfind("keychain write: ", 0), 0u);
}

}  // namespace novra::caps

// The same commands against the real Secret Service, on a private keyring.
namespace novra::caps {
namespace {

TEST(ChipSecretsKeyring, RoundTripOnPrivateKeyring) {
  platform::testing::run_inner_tests_on_private_keyring("ChipSecretsKeyringInner.*", 2);
}

// Registered while globals are initialised, before the tests run. GoogleTest owns the environment
// and deletes it.
const auto* const kKeyring = ::testing::AddGlobalTestEnvironment(new platform::testing::PrivateKeyringEnvironment);

TEST(ChipSecretsKeyringInner, SetHasListDelete) {
  if (!platform::testing::inside_private_keyring()) GTEST_SKIP() << "runs inside the private keyring";
  novra::testing::ScratchDir dir;
  auto store = platform::secret_service_credential_store();
  // The callback for values may be left out.
  ChipSecrets secrets(*store, dir.path(), nullptr);
  ASSERT_TRUE(secrets.set("chip", "api key", "v\xC3\xA9ry secret").has_value());
  EXPECT_EQ(store->read("api key.com.pellam.quillmarsh/plugin/chip").value(), "v\xC3\xA9ry secret");
  EXPECT_TRUE(secrets.has("chip", "api key").value());
  EXPECT_EQ(secrets.list("chip"), std::vector<std::string>{"api key"});
  // The prefix ends in the dot that closes the name, and the entry found carries the bare name as
  // its user.
  auto listed = store->list("api key.").value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].user, "api key");
  ASSERT_TRUE(secrets.remove("chip", "api key").has_value());
  EXPECT_FALSE(store->read("api key.com.pellam.quillmarsh/plugin/chip").has_value());
  EXPECT_TRUE(secrets.list("chip").empty());
  EXPECT_TRUE(secrets.remove("chip", "api key").has_value());  // a missing entry is no failure
}

TEST(ChipSecretsKeyringInner, KeychainEntries) {
  if (!platform::testing::inside_private_keyring()) GTEST_SKIP() << "runs inside the private keyring";
  auto store = platform::secret_service_credential_store();
  check_keychain_entries(*store);
}

}  // namespace
}  // namespace novra::caps
