// The credential-store contract, run against the in-memory store and against
// the real Secret Service: gnome-keyring-daemon on a private session bus that
// the test starts with dbus-run-session, so the user's own keyring is never
// touched.
#include "platform/credential_store.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/find_program.hpp"
#include "platform/run_process.hpp"
#include "platform/tests/private_keyring.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::platform {
namespace {

using testing::inside_private_keyring;

// One way to obtain a store for the contract tests. `make` is a function rather than a store, so
// each test builds its own when it runs and a skipped one never touches the backend.
struct Backend {
  std::string name;
  std::function<std::unique_ptr<CredentialStore>()> make;
  bool needs_keyring = false;
};

// gtest finds this by argument type and uses it in failure messages; otherwise it would print the
// struct as raw bytes.
void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

// The tests below run once per backend, so they may rely only on what both stores promise. In the
// outer process the keyring backend is skipped before its store is made.
class CredentialContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam().needs_keyring && !inside_private_keyring())
      GTEST_SKIP() << "runs inside the private keyring started by SecretService.ContractOnPrivateKeyring";
    store_ = GetParam().make();
    // Entries in the keyring outlast the store object, so what an earlier test wrote is cleared
    // first. This works only if the tests keep to targets that begin with "test."; a listing that
    // fails counts as empty.
    for (auto& e : store_->list("test.").value_or(std::vector<CredentialEntry>{})) (void)store_->remove(e.target);
  }
  std::unique_ptr<CredentialStore> store_;
};

TEST_P(CredentialContract, WriteReadReplaceRemove) {
  auto target = credential_target("com.novra.test/cloud", "session");
  EXPECT_EQ(target, "session.com.novra.test/cloud");
  // Puts the entry under the prefix that SetUp clears.
  target = "test." + target;

  auto missing = store_->read(target);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CredentialErrorKind::no_entry);

  ASSERT_TRUE(store_->write(target, "session", R"({"access":"a"})"));
  EXPECT_EQ(store_->read(target).value(), R"({"access":"a"})");
  // A second write to the same target replaces the value instead of failing or adding another
  // entry.
  ASSERT_TRUE(store_->write(target, "session", "second value, ünïcode ✓"));
  EXPECT_EQ(store_->read(target).value(), "second value, ünïcode ✓");

  ASSERT_TRUE(store_->remove(target));
  EXPECT_EQ(store_->read(target).error().kind, CredentialErrorKind::no_entry);
  // Removing what is already gone is reported as no_entry, so callers can tell it from a real
  // failure.
  auto again = store_->remove(target);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, CredentialErrorKind::no_entry);
}

TEST_P(CredentialContract, ListsByTargetPrefixOnly) {
  ASSERT_TRUE(store_->write("test.b.com.novra/plugin/chip-1", "b", "1"));
  ASSERT_TRUE(store_->write("test.a.com.novra/plugin/chip-1", "a", "2"));
  ASSERT_TRUE(store_->write("test.a.com.novra/plugin/chip-2", "a", "3"));
  // The final dot matters, as the prefix is compared as plain text. The checks by index also
  // require chip-1 to be listed before chip-2.
  auto listed = store_->list("test.a.");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].target, "test.a.com.novra/plugin/chip-1");
  EXPECT_EQ((*listed)[0].user, "a");
  EXPECT_EQ((*listed)[1].target, "test.a.com.novra/plugin/chip-2");
  EXPECT_EQ(store_->list("test.").value().size(), 3u);
  // A prefix without matches gives an empty list, not an error.
  EXPECT_TRUE(store_->list("test.zzz").value().empty());
}

TEST_P(CredentialContract, ValueSizeLimitCountsUtf16Units) {
  // 1280 units fit; a character beyond the BMP counts two units.
  std::string fits(kCredentialMaxUnits, 'x');
  ASSERT_TRUE(store_->write("test.size", "u", fits));
  EXPECT_EQ(store_->read("test.size").value(), fits);

  // 1279 units plus 2 make 1281, one over the limit, although the text has just 1280 characters.
  std::string over = std::string(kCredentialMaxUnits - 1, 'x') + "\xF0\x9F\x98\x80";  // 1279 + 2 units
  auto refused = store_->write("test.size", "u", over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CredentialErrorKind::too_long);
  EXPECT_EQ(store_->read("test.size").value(), fits) << "a refused write keeps the earlier value";

  std::string multibyte;
  // This comes to 2560 bytes but 1280 units, so a limit counted in bytes would wrongly refuse it.
  for (std::size_t i = 0; i < kCredentialMaxUnits; ++i) multibyte += "é";  // 2 bytes, 1 unit each
  EXPECT_TRUE(store_->write("test.size", "u", multibyte));
}

// The names given here end up in the test names, and the filter in ContractOnPrivateKeyring
// selects by "secret_service". Renaming that backend means changing the filter too.
INSTANTIATE_TEST_SUITE_P(Backends, CredentialContract,
                         ::testing::Values(Backend{"memory", [] { return std::make_unique<MemoryCredentialStore>(); }},
                                           Backend{"secret_service", [] { return secret_service_credential_store(); },
                                                   true}),
                         [](const auto& info) { return info.param.name; });

TEST(Utf16Units, CountsCodeUnits) {
  // In the last case the stray byte 0xFF is not valid UTF-8 and still counts as one unit, so
  // "a\xFF" gives 2.
  struct Case {
    std::string text;
    std::size_t units;
  } cases[] = {{"", 0}, {"abc", 3}, {"é", 1}, {"€", 1}, {"\xF0\x9F\x98\x80", 2}, {"a\xFF", 2}};
  for (const auto& c : cases) EXPECT_EQ(utf16_units(c.text), c.units) << c.text;
}

TEST(MemoryCredentialStore, ScheduledFailuresAreReported) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.write("t", "u", "v"));
  // A scheduled failure leaves the entry in place, and passing nullopt lets removal work again.
  store.fail_removes(CredentialError{CredentialErrorKind::failed, "locked"});
  EXPECT_EQ(store.remove("t").error().message, "locked");
  EXPECT_EQ(store.read("t").value(), "v");
  store.fail_removes(std::nullopt);
  EXPECT_TRUE(store.remove("t"));
}

TEST(SecretService, UnreachableBusIsUnavailable) {
  if (inside_private_keyring()) GTEST_SKIP() << "needs a process without a session bus";
  // A bus address that names no listening socket.
  novra::testing::ScratchDir dir;
  std::string address = "unix:path=" + (dir.path() / "no-bus").string();
  ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1), 0);
  // Created after the address is set, so that it cannot pick up the bus of the session the tests
  // run in.
  auto store = secret_service_credential_store();
  auto read = store->read("test.unreachable");
  auto removed = store->remove("test.unreachable");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, CredentialErrorKind::unavailable) << read.error().message;
  // Callers take an unreachable store for one that holds nothing to delete.
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, CredentialErrorKind::unavailable) << removed.error().message;
}

TEST(SecretService, ContractOnPrivateKeyring) {
  // The filter selects four tests, matching the number passed: three from the contract and one
  // from SecretServiceInner. Adding a test to either suite means raising it.
  testing::run_inner_tests_on_private_keyring("Backends/CredentialContract.*/secret_service:SecretServiceInner.*", 4);
}

// Initialised before main, so the environment is registered by the time the tests start. gtest
// takes ownership of the object; it must not be deleted here.
const auto* const kKeyring = ::testing::AddGlobalTestEnvironment(new testing::PrivateKeyringEnvironment);

// Each call below makes a new store object, so the value can only come from the service and not
// from memory held by the object that wrote it.
TEST(SecretServiceInner, EntrySurvivesANewStoreObject) {
  if (!inside_private_keyring()) GTEST_SKIP() << "runs inside the private keyring";
  ASSERT_TRUE(secret_service_credential_store()->write("test.persist", "session", "kept"));
  EXPECT_EQ(secret_service_credential_store()->read("test.persist").value(), "kept");
  EXPECT_TRUE(secret_service_credential_store()->remove("test.persist"));
}

}  // namespace
}  // namespace novra::platform
