// One wipe pass over a private HOME: files through the stores' wipe, the
// discovery entry, and the keyring, once with the in-memory store and once
// against the real Secret Service (gnome-keyring-daemon in a private D-Bus
// session, listed with secret-tool before and after).
#include "src/updates/wipe_pass.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "novra-stores/paths.hpp"
#include "platform/tests/private_keyring.hpp"
#include "novra-mcp/discovery.hpp"
#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::app::updates {
namespace {

namespace fs = std::filesystem;
using novra::testing::ScopedEnv;
using novra::testing::write_file;
using platform::testing::inside_private_keyring;

// Also the name of the program's own folder below the data directory, which a full wipe removes
// and a sign-out wipe leaves.
constexpr const char* kId = "studio.quorvadel.novra";

// The targets of each scope and what must outlive them, on a temporary HOME.
class WipeHome {
 public:
  WipeHome()
      : home_env_("HOME", dir_.path().string().c_str()),
        data_env_("XDG_DATA_HOME", (dir_ / "data").string().c_str()),
        config_env_("XDG_CONFIG_HOME", (dir_ / "config").string().c_str()),
        cache_env_("XDG_CACHE_HOME", (dir_ / "cache").string().c_str()),
        tmp_env_("TMPDIR", (dir_ / "tmp").string().c_str()),
        override_env_("NOVRA_DATA_DIR", nullptr) {
    // Asked for in the body, after the initialisers have changed the environment, so the root lies
    // inside the scratch folder.
    root_ = stores::data_root();
    // The first two files must survive a sign-out wipe; the folders of the other four are its
    // targets. A full wipe takes the whole root.
    for (const char* f : {"settings.json", "plugins/chip-a/manifest.json", "knowledge/index.json",
                          "plugins-data/chip-a/state.json", "artistvault/scopes/vault/a.json", "open-files/x.png"})
      write_file(root_ / f, "{}");
    write_file(dir_ / "data" / kId / "cache.bin", "x");
    // Two files in the shared temporary folder: the first is the program's and is removed, the
    // second belongs to another program and must stay.
    write_file(dir_ / "tmp/novra-upload-1", "x");
    write_file(dir_ / "tmp/other-program", "x");
    write_file(dir_ / "data/elsewhere.txt", "keep");
  }
  const fs::path& root() const { return root_; }
  fs::path operator/(const char* p) const { return dir_ / p; }

 private:
  novra::testing::ScratchDir dir_;
  // Declared after dir_, whose path they hold, and so restored before the scratch folder is
  // deleted.
  ScopedEnv home_env_, data_env_, config_env_, cache_env_, tmp_env_, override_env_;
  fs::path root_;
};

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The first three are the program's own and the last three must survive both scopes. The tests
// count on this split: a sign-out wipe takes one of the six, a full wipe takes three.
const std::vector<std::string> kTargets = {
    "session.com.pellam.quillmarsh/cloud",   // the cloud session
    "apiKey.com.pellam.quillmarsh/plugin/chip-a",  // a chip secret
    "Novra/tunnel",                          // the studio VPN key
    ".com.pellam.quillmarsh/plugin/chip-a",  // no account: not ours
    "x.com.pellam.quillmarshes/cloud",       // another service
    "session.org.example/other",
};

// A full wipe takes the cloud session, plugin secrets and the tunnel key; signing out takes plugin
// secrets alone. The account in front may contain dots, as in "a.b", but may not be empty, and the
// tunnel key must match to its end.
TEST(WipeSelection, ScopesPickTheirCredentials) {
  struct Case {
    const char* target;
    bool full, sign_out;
  } cases[] = {
      {"session.com.pellam.quillmarsh/cloud", true, false},
      {"apiKey.com.pellam.quillmarsh/plugin/chip-a", true, true},
      {"Novra/tunnel", true, false},
      {".com.pellam.quillmarsh/plugin/chip-a", false, false},
      {".com.pellam.quillmarsh/cloud", false, false},
      {"x.com.pellam.quillmarshes/cloud", false, false},
      {"a.b.com.pellam.quillmarsh/plugin/c", true, true},
      {"Novra/tunnel2", false, false},
      {"session.org.example/other", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wipe_selects_credential(c.target, true), c.full) << c.target;
    EXPECT_EQ(wipe_selects_credential(c.target, false), c.sign_out) << c.target;
  }
}

// A failed ASSERT leaves this function but not the test that called it, which then goes on with a
// partly filled store.
void fill(platform::CredentialStore& store) {
  for (const auto& t : kTargets) ASSERT_TRUE(store.write(t, "user", "secret of " + t)) << t;
}

TEST(WipePass, BothScopesRemoveExactlyTheirTargets) {
  WipeHome home;
  platform::MemoryCredentialStore store;
  fill(store);

  // The two wipes run on the same home and store, signing out first, so the full wipe has to cope
  // with folders that are already gone.
  auto sign_out = run_wipe(nullptr, kId, false, store);
  // The text after << is evaluated only when the expectation fails, so front() is not reached on
  // an empty list.
  EXPECT_TRUE(sign_out.failed.empty()) << sign_out.failed.front();
  EXPECT_TRUE(sign_out.refused.empty());
  for (const char* gone : {"plugins-data", "knowledge", "artistvault", "open-files"}) {
    EXPECT_TRUE(contains(sign_out.removed, (home.root() / gone).string())) << gone;
    EXPECT_FALSE(fs::exists(home.root() / gone)) << gone;
  }
  EXPECT_TRUE(contains(sign_out.removed, (home / "tmp/novra-upload-1").string()));
  EXPECT_EQ(sign_out.missing, 1u);  // novrasync
  for (const char* kept : {"settings.json", "plugins/chip-a/manifest.json"}) EXPECT_TRUE(fs::exists(home.root() / kept));
  EXPECT_TRUE(fs::exists(home / "data/studio.quorvadel.novra/cache.bin"));
  EXPECT_TRUE(fs::exists(home / "tmp/other-program"));
  EXPECT_EQ(sign_out.notes, std::vector<std::string>{"credential manager: removed apiKey.com.pellam.quillmarsh/plugin/chip-a"});
  // Of six targets one was removed, which leaves five.
  EXPECT_EQ(store.list("").value().size(), kTargets.size() - 1);

  auto full = run_wipe(nullptr, kId, true, store);
  EXPECT_TRUE(full.failed.empty()) << full.failed.front();
  EXPECT_TRUE(contains(full.removed, home.root().string()));
  EXPECT_TRUE(contains(full.removed, (home / "data/studio.quorvadel.novra").string()));
  EXPECT_FALSE(fs::exists(home.root()));
  // A neighbour in the same data directory as the program's folder must not be touched.
  EXPECT_TRUE(fs::exists(home / "data/elsewhere.txt"));
  // The note appears although this test never wrote an entry: having none left counts as removed.
  EXPECT_TRUE(contains(full.notes, "App-MCP discovery entry removed"));
  EXPECT_TRUE(contains(full.notes, "credential manager: removed session.com.pellam.quillmarsh/cloud"));
  EXPECT_TRUE(contains(full.notes, "credential manager: removed Novra/tunnel"));
  std::vector<std::string> left;
  // Kept in a variable so the loop does not run over the inside of a temporary result.
  const auto listed = store.list("").value();
  for (const auto& e : listed) left.push_back(e.target);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".com.pellam.quillmarsh/plugin/chip-a", "session.org.example/other",
                                            "x.com.pellam.quillmarshes/cloud"}));
}

TEST(WipePass, AFailedCredentialDeletionIsAFailure) {
  WipeHome home;
  platform::MemoryCredentialStore store;
  fill(store);
  // Makes removals fail while listing still works, so the wipe finds its targets and then cannot
  // delete them.
  store.fail_removes(platform::CredentialError{platform::CredentialErrorKind::failed, "the keyring is locked"});
  auto r = run_wipe(nullptr, kId, true, store);
  // In the keyring's order of targets.
  EXPECT_EQ(r.failed, (std::vector<std::string>{
                          "credential manager: Novra/tunnel: the keyring is locked",
                          "credential manager: apiKey.com.pellam.quillmarsh/plugin/chip-a: the keyring is locked",
                          "credential manager: session.com.pellam.quillmarsh/cloud: the keyring is locked"}));
  for (const auto& n : r.notes) EXPECT_FALSE(n.starts_with("credential manager: removed")) << n;
}

TEST(WipePass, ADataRootOverrideSkipsTheKeyring) {
  WipeHome home;
  // Takes the place of the unset override in WipeHome and, being declared later, is undone before
  // it.
  ScopedEnv override_root("NOVRA_DATA_DIR", (home / "novra-test-root").string().c_str());
  write_file(home / "novra-test-root/knowledge/a", "a");
  platform::MemoryCredentialStore store;
  fill(store);
  // Neither scope may touch the keyring or the temporary files, which lie outside the override
  // folder. The folder itself is gone after the second round, the full wipe.
  for (bool full : {false, true}) {
    auto r = run_wipe(nullptr, kId, full, store);
    EXPECT_EQ(r.notes.back(), "keychain skipped: NOVRA_DATA_DIR is set (the keychain is shared with the real install)");
    EXPECT_EQ(store.list("").value().size(), kTargets.size());
    EXPECT_TRUE(fs::exists(home / "tmp/novra-upload-1"));
  }
  EXPECT_FALSE(fs::exists(home / "novra-test-root"));
}

TEST(WipePass, AnUnreachableKeyringIsAFailure) {
  if (inside_private_keyring()) GTEST_SKIP() << "needs a process without a session bus";
  WipeHome home;
  // Points at a socket that does not exist, so connecting to the bus fails without reaching the
  // session of whoever runs the test.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str());
  auto store = platform::secret_service_credential_store();
  auto r = run_wipe(nullptr, kId, false, *store);
  // Listing fails before any target is known, so there is one failure in total and not one for
  // each credential.
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_TRUE(r.failed[0].starts_with("credential manager: listing credentials failed: ")) << r.failed[0];
}

// The tests vary just the process id, which decides whose entry it is; port and token are fixed
// filler.
novra::mcp::DiscoveryEntry discovery_entry(std::uint32_t pid) {
  novra::mcp::DiscoveryEntry e;
  e.pid = pid;
  e.port = 4000;
  e.token = "t";
  return e;
}

bool has_prefix(const std::vector<std::string>& list, std::string_view prefix) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return s.starts_with(prefix); });
}

TEST(WipePass, TheDiscoveryEntryIsReportedAsItEnds) {
  const auto me = static_cast<std::uint32_t>(::getpid());
  const auto parent = static_cast<std::uint32_t>(::getppid());  // alive for the whole test
  platform::MemoryCredentialStore store;
  constexpr const char* kKept = "App-MCP discovery file kept (another live Novra uses it)";
  constexpr const char* kRemoved = "App-MCP discovery entry removed";
  {
    WipeHome home;
    // The path is asked for after WipeHome has changed the environment. With a second living
    // process listed, the wipe has to keep the file and say so.
    ASSERT_TRUE(novra::mcp::discovery_write(stores::discovery_path(), {1, {discovery_entry(me), discovery_entry(parent)}}));
    auto r = run_wipe(nullptr, kId, true, store);
    EXPECT_TRUE(contains(r.notes, kKept));
    EXPECT_FALSE(contains(r.notes, kRemoved));
  }
  {
    WipeHome home;
    // This process is the only one listed, so nothing is left to keep the file for.
    ASSERT_TRUE(novra::mcp::discovery_write(stores::discovery_path(), {1, {discovery_entry(me)}}));
    auto r = run_wipe(nullptr, kId, true, store);
    EXPECT_TRUE(contains(r.notes, kRemoved));
    EXPECT_FALSE(contains(r.notes, kKept));
    EXPECT_TRUE(r.failed.empty()) << r.failed.front();
  }
  {
    // A document that cannot be rewritten: a failure, never "removed".
    WipeHome home;
    // A folder with something in it stands where the document should be, so it can neither be read
    // as a file nor simply replaced by one.
    fs::create_directories(stores::discovery_path() / "x");
    auto r = run_wipe(nullptr, kId, true, store);
    EXPECT_TRUE(has_prefix(r.failed, "App-MCP discovery: ")) << ::testing::PrintToString(r.failed);
    EXPECT_FALSE(contains(r.notes, kRemoved));
  }
}

TEST(WipePass, WebViewsAreClearedOnlyInsideTheApplication) {
  WipeHome home;
  platform::MemoryCredentialStore store;
  WipeWebViews views;
  views.labels = [] { return std::vector<std::string>{"main", "pluginwin-a-chip"}; };
  // One view clears and the other fails, which shows that the report keeps both outcomes, each
  // with the label it belongs to.
  views.clear = [](const std::string& label) -> std::expected<void, novra::shell::ShellError> {
    if (label == "main") return {};
    return std::unexpected(novra::shell::ShellError{"the web view is gone"});
  };
  auto inside = run_wipe(&views, kId, false, store);
  EXPECT_EQ(inside.notes.front(), "webview storage cleared (main)");
  EXPECT_EQ(inside.failed, std::vector<std::string>{"webview pluginwin-a-chip: the web view is gone"});
  // Without views the step is skipped altogether and leaves neither a note nor a failure.
  auto outside = run_wipe(nullptr, kId, false, store);
  EXPECT_FALSE(has_prefix(outside.notes, "webview"));
  EXPECT_FALSE(has_prefix(outside.failed, "webview"));
}

// The real keyring: gnome-keyring-daemon in a private D-Bus session.
TEST(WipeKeyring, BothScopesOnAPrivateKeyring) {
  // Runs the WipeKeyringInner test below in an environment of its own, where it does not skip
  // itself.
  platform::testing::run_inner_tests_on_private_keyring("WipeKeyringInner.*", 1);
}

// Initialising this variable registers the environment before the tests start; its value is not
// used. GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const kKeyring = ::testing::AddGlobalTestEnvironment(new platform::testing::PrivateKeyringEnvironment);

// The targets secret-tool lists for the program's schema, sorted.
std::vector<std::string> secret_tool_targets() {
  // Reads the keyring through a separate program, so the result does not depend on the store under
  // test.
  auto r = novra::testing::run_program({"secret-tool", "search", "--all", "xdg:schema", "com.novra.Credential"});
  EXPECT_TRUE(r.succeeded()) << r.err;
  std::vector<std::string> targets;
  const std::string key = "attribute.target = ";
  // Both output streams are searched, so it does not matter on which one the attributes are
  // printed.
  const std::string all = r.out + r.err;
  // Cuts out the text from behind the key to the end of the line and goes on from there. If the
  // last line has no line break, find answers npos, substr takes the rest, and the next search
  // ends the loop.
  for (std::size_t at = 0; (at = all.find(key, at)) != std::string::npos;) {
    auto end = all.find('\n', at);
    targets.push_back(all.substr(at + key.size(), end - at - key.size()));
    at = end;
  }
  std::sort(targets.begin(), targets.end());
  return targets;
}

TEST(WipeKeyringInner, SecretServiceEntriesGo) {
  // Outside the private session this would write to and wipe the keyring of whoever runs the
  // tests.
  if (!inside_private_keyring()) GTEST_SKIP() << "runs inside the private keyring";
  WipeHome home;
  auto store = platform::secret_service_credential_store();
  fill(*store);
  std::vector<std::string> all = kTargets;
  std::sort(all.begin(), all.end());
  // Has to hold before the wipes mean anything: all six entries really arrived in the keyring, the
  // three foreign ones included.
  ASSERT_EQ(secret_tool_targets(), all);

  auto sign_out = run_wipe(nullptr, kId, false, *store);
  EXPECT_TRUE(sign_out.failed.empty()) << sign_out.failed.front();
  EXPECT_TRUE(contains(sign_out.notes, "credential manager: removed apiKey.com.pellam.quillmarsh/plugin/chip-a"));
  // The expected list loses exactly the plugin secret and stays sorted, so it can be compared
  // directly with the next listing.
  all.erase(std::find(all.begin(), all.end(), "apiKey.com.pellam.quillmarsh/plugin/chip-a"));
  EXPECT_EQ(secret_tool_targets(), all);

  auto full = run_wipe(nullptr, kId, true, *store);
  EXPECT_TRUE(full.failed.empty()) << full.failed.front();
  // The same three survivors as with the in-memory store, so both stores give the wipe the same
  // targets.
  EXPECT_EQ(secret_tool_targets(), (std::vector<std::string>{".com.pellam.quillmarsh/plugin/chip-a",
                                                             "session.org.example/other",
                                                             "x.com.pellam.quillmarshes/cloud"}));
  EXPECT_FALSE(fs::exists(home.root()));
}

}  // namespace
}  // namespace novra::app::updates
