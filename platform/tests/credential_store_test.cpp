#include <stdlib.h>
#include <sys/stat.h>

#include <gio/gio.h>

#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/child_group.hpp"
#include "platform/memory_credential_store.hpp"
#include "platform/secret_service_store.hpp"
#include "platform/tests/scratch_dir.hpp"

namespace novra::platform {
namespace {

using ::testing::ElementsAre;

// A private session bus with its own GNOME Keyring, whose login keyring lives
// in a scratch folder and is created with an empty password, so the tests
// never touch a real keyring.
class KeyringSession {
 public:
  static std::expected<std::unique_ptr<KeyringSession>, std::string> start() {
    auto session = std::unique_ptr<KeyringSession>(new KeyringSession());
    const auto& home = session->dir_.path();
    for (const char* sub : {"data", "config", "cache", "run"}) std::filesystem::create_directory(home / sub);
    ::chmod((home / "run").c_str(), 0700);
    ProcessSpec spec;
    spec.argv = {"dbus-run-session", "--", "sh", "-c",
                 "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; "
                 "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
                 "echo ready; read _"};
    spec.env = {{"HOME", home.string()},
                {"XDG_DATA_HOME", (home / "data").string()},
                {"XDG_CONFIG_HOME", (home / "config").string()},
                {"XDG_CACHE_HOME", (home / "cache").string()},
                {"XDG_RUNTIME_DIR", (home / "run").string()},
                {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                {"DISPLAY", std::nullopt}};
    auto child = session->group_.spawn(spec, {Stdio::pipe, Stdio::pipe, Stdio::null});
    if (!child) return std::unexpected(child.error().text());
    session->stdin_ = std::move(child->stdin_fd);
    std::string output;
    char buffer[512];
    while (output.find("ready\n") == std::string::npos) {
      ssize_t n = ::read(child->stdout_fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected("the session ended early: " + output);
      output.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string address = output.substr(0, output.find('\n'));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // GLib ends the whole process when the session bus goes away, which it
    // does when the tests are over.
    GError* error = nullptr;
    session->bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session->bus_) {
      std::string message = error ? error->message : "no session bus";
      if (error) g_error_free(error);
      return std::unexpected(message);
    }
    g_dbus_connection_set_exit_on_close(session->bus_, FALSE);
    return session;
  }

  ~KeyringSession() {
    group_.kill_all();
    if (bus_) g_object_unref(bus_);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  const std::filesystem::path& home() const { return dir_.path(); }

 private:
  KeyringSession() = default;
  testing::ScratchDir dir_;
  ChildGroup group_;
  UniqueFd stdin_;
  GDBusConnection* bus_ = nullptr;
};

// The same behaviour from both stores.
class CredentialStoreContract : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    auto started = KeyringSession::start();
    if (!started) {
      start_error_ = new std::string(started.error());
      return;
    }
    session_ = started->release();
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
    delete start_error_;
    start_error_ = nullptr;
  }
  void SetUp() override {
    if (GetParam() == "memory") {
      store_ = std::make_unique<MemoryCredentialStore>();
      return;
    }
    ASSERT_NE(session_, nullptr) << "could not start a keyring session: " << (start_error_ ? *start_error_ : "");
    store_ = std::make_unique<SecretServiceStore>();
    // Each test starts from an empty store, also when several share one session.
    auto left = store_->list("");
    ASSERT_TRUE(left.has_value()) << left.error().text();
    for (const auto& credential : *left) ASSERT_TRUE(store_->remove(credential.target).has_value());
  }

  static KeyringSession* session_;
  static std::string* start_error_;
  std::unique_ptr<CredentialStore> store_;
};
KeyringSession* CredentialStoreContract::session_ = nullptr;
std::string* CredentialStoreContract::start_error_ = nullptr;

TEST_P(CredentialStoreContract, WriteReadReplaceRemove) {
  const std::string target = credential_target("com.example.app/cloud", "session");
  EXPECT_EQ(target, "session.com.example.app/cloud");
  EXPECT_EQ(store_->read(target).error().code, CredentialErrorCode::not_found);

  const Credential first{target, "session", "{\"accessToken\":\"a\"}"};
  ASSERT_TRUE(store_->write(first).has_value());
  EXPECT_EQ(store_->read(target), first);

  const std::string binary("\0\x01\xff\xfe secret with NUL\0", 22);
  const Credential replaced{target, "session", binary};
  ASSERT_TRUE(store_->write(replaced).has_value());
  EXPECT_EQ(store_->read(target), replaced);

  // Another user name is still the same target: one credential, not two.
  const Credential renamed{target, "someone else", "third"};
  ASSERT_TRUE(store_->write(renamed).has_value());
  EXPECT_EQ(store_->read(target), renamed);
  EXPECT_EQ(store_->list(target).value(), std::vector<Credential>{renamed});

  ASSERT_TRUE(store_->remove(target).has_value());
  EXPECT_EQ(store_->read(target).error().code, CredentialErrorCode::not_found);
  EXPECT_EQ(store_->remove(target).error().code, CredentialErrorCode::not_found);
}

TEST_P(CredentialStoreContract, ListsByTargetPrefixInOrder) {
  const std::string chip = "com.example.app/plugin/chip-a";
  const std::vector<Credential> written = {
      {credential_target(chip, "webhook:deploy"), "webhook:deploy", "w"},
      {credential_target(chip, "api key"), "api key", "k"},
      {credential_target("com.example.app/plugin/chip-b", "api key"), "api key", "other chip"},
      {credential_target(chip, "oauth:github"), "oauth:github", "{\"refresh\":\"r\"}"},
      {"unrelated", "", ""},
  };
  for (const auto& credential : written) ASSERT_TRUE(store_->write(credential).has_value());

  auto all = store_->list("");
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), written.size());

  // Targets begin with the account, so a chip's entries are found by listing
  // everything and matching the service at the end; the prefix picks accounts.
  auto oauth = store_->list("oauth:");
  ASSERT_TRUE(oauth.has_value());
  EXPECT_THAT(*oauth, ElementsAre(written[3]));
  auto keys = store_->list("api key.");
  ASSERT_TRUE(keys.has_value());
  EXPECT_THAT(*keys, ElementsAre(written[1], written[2]));
  EXPECT_TRUE(store_->list("nothing-like-this").value().empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, CredentialStoreContract, ::testing::Values("memory", "secret-service"),
                         [](const auto& info) { return info.param == "memory" ? "Memory" : "SecretService"; });

}  // namespace
}  // namespace novra::platform
