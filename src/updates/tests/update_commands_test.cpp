// The update commands through the command table, against a fake cloud feed
// on loopback over HTTPS (its certificate trusted as the updater's CA file) whose packages are real .tar.gz files signed with Debian's
// minisign; installing swaps a real install folder and asks for a restart.
#include "src/updates/update_commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "novra-updates/install_swap.hpp"
#include "novra-updates/tests/signed_package.hpp"
#include "shell/scripted_dialogs.hpp"
#include "src/app/app_state.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/command_rows_check.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/owned_task_runtime.hpp"
#include "src/tests/recording_sink.hpp"
#include "src/updates/app_control.hpp"
#include "src/updates/build_pick.hpp"
#include "src/updates/update_state.hpp"
#include "testing/file_bytes.hpp"
#include "testing/loopback_http_server.hpp"
#include "testing/loopback_https_server.hpp"
#include "testing/run_program.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::app::updates {
namespace {

namespace fs = std::filesystem;
using novra::testing::HttpReply;
using novra::testing::read_file;
using novra::testing::write_file;
using testing::answer_of;
using testing::make_call;

// The server's replies are looked up by exact path, so a check reads the offered feed only if it
// asks for precisely this path. The settings' cloud address ends in extra slashes, which must not
// reach the request.
constexpr const char* kFeedPath = "/storage/v1/object/public/downloads/updates/stable/linux-x86_64/latest.json";

// Joins a real command table to a loopback server, scripted dialogs and a recorded exit. A test
// publishes replies with offer or serve, runs commands with call, and then looks at the answer,
// the progress events, pending_ or the install folder.
class UpdateCommands : public ::testing::Test {
 protected:
  UpdateCommands()
      : server_([this](const novra::testing::HttpRequest& r) {
          // Requests are answered while the test's own thread may be changing replies_ or reading
          // hits_, hence the lock.
          std::lock_guard lock(mutex_);
          // Counted before the lookup, so a request that ends in the 404 below counts as well.
          ++hits_[std::string(r.path())];
          if (auto it = replies_.find(std::string(r.path())); it != replies_.end()) return it->second;
          return novra::testing::text_reply(404, "no");
        }) {
    state_.manage(app_state_);
    // The cloud address of the settings moves the feed with it.
    app_state_->shared->settings.value.settings.cloudUrl = server_.base_url() + "//";
    app_state_->shared->settings.value.settings.cloudPublishableKey = "key";
    // The installed program is a script that prints its version. Running it after an install shows
    // which version is really in the folder.
    write_file(install_ / "novra", "#!/bin/sh\necho 0.3.4\n");
    fs::permissions(install_ / "novra", fs::perms::owner_all);
    control_->identifier = "studio.quorvadel.novra";
    control_->version = "0.3.4";
    control_->update_pubkey = packages_.public_key_base64();
    control_->update_ca_file = server_.ca_file().string();
    control_->program = install_ / "novra";
    // The exit is recorded instead of ending the test process. The push happens under mutex_
    // because waiting tests check exits_ in their predicate under the same lock.
    control_->exit = [this](int code) {
      std::lock_guard lock(mutex_);
      exits_.push_back(code);
      exited_.notify_all();
    };
    state_.manage(control_);
    state_.manage(pending_);
    state_.manage(std::make_shared<PickedBuilds>());
    app_.state = &state_;
    app_.events = &sink_;
    app_.runtime = runtime_.get();
    app_.dialogs = &dialogs_;
    register_update_commands(table_);
  }
  // The body of a destructor runs before its members go. Stopping the runtime here ends the tasks
  // while table_ and app_, which are declared after runtime_ and so destroyed first, are still
  // alive.
  ~UpdateCommands() override { runtime_.stop(); }

  // Replaces an earlier reply for the same path, so a test can change the feed or a package
  // between two commands.
  void serve(const std::string& path, HttpReply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  // A path that was never requested answers 0, because the map lookup creates the count.
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }
  // The feed offers `version`, its package being `package` signed by the release key.
  void offer(const std::string& version, const std::string& package, const std::string& notes = "Fixes") {
    // The signature text has several lines, and a raw line break is not allowed inside a JSON
    // string, so each one becomes a backslash and an n. The notes go in unescaped and must hold no
    // quotes or backslashes.
    std::string sig = packages_.sign(package);
    std::string escaped;
    for (char c : sig) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    // The package address is made from the version: offering 0.3.5 publishes /pkg/0.3.5.tar.gz on
    // this server. The bytes of the package are independent of it, so tests can offer the same
    // package under several versions.
    serve(kFeedPath, HttpReply{.body = R"({"version":")" + version + R"(","notes":")" + notes +
                                       R"(","platforms":{"linux-x86_64":{"url":")" + server_.base_url() +
                                       "/pkg/" + version + R"(.tar.gz","signature":")" + escaped + R"("}}})"});
    serve("/pkg/" + version + ".tar.gz", HttpReply{.body = package});
  }
  // Dispatches one command and returns its answer as text: "ok:" or "err:" followed by JSON, or
  // "bytes:" with a length for binary answers.
  std::string call(const std::string& command, const std::string& args = "{}") {
    auto c = make_call(command, args);
    table_.dispatch(c.request);
    return answer_of(c);
  }
  // Takes the recorded events out of the sink, so a second call shows just what was sent since the
  // first. Events with other names are dropped on the way.
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    for (auto& [name, payload] : sink_.taken())
      if (name == "appUpdateProgress") out.push_back(payload);
    return out;
  }

  novra::updates::testing::SignedPackages packages_;
  novra::testing::ScratchDir dir_;
  fs::path install_ = dir_ / "opt/novra";
  std::mutex mutex_;  // guards replies_, hits_ and exits_
  std::condition_variable exited_;
  std::map<std::string, HttpReply> replies_;
  std::map<std::string, int> hits_;
  std::vector<int> exits_;
  // Declared after mutex_, replies_ and hits_, which its handler uses: they exist before the
  // server can take a request and outlive it at the end.
  novra::testing::LoopbackHttpsServer server_;
  ManagedState state_;
  std::shared_ptr<AppState> app_state_ = std::make_shared<AppState>();
  std::shared_ptr<AppControl> control_ = std::make_shared<AppControl>();
  std::shared_ptr<PendingUpdate> pending_ = std::make_shared<PendingUpdate>();
  testing::RecordingSink sink_;
  shell::ScriptedFileDialogs dialogs_;
  testing::OwnedTaskRuntime runtime_;
  AppHandle app_;
  CommandTable table_{app_};
};

TEST_F(UpdateCommands, TableRowsMatch) { testing::expect_table_matches_rows(table_); }

// Against the running 0.3.4, the equal and the older version both answer null, and empty notes
// leave the field out of the answer.
TEST_F(UpdateCommands, CheckAnswersNewerVersionsOnly) {
  const std::string package = packages_.package("novra", "0.3.5");
  struct Case {
    const char* version;
    const char* notes;
    std::string answer;
  } cases[] = {
      {"0.3.5", "Fixes", R"(ok:{"version":"0.3.5","currentVersion":"0.3.4","notes":"Fixes"})"},
      {"0.3.6", "", R"(ok:{"version":"0.3.6","currentVersion":"0.3.4"})"},
      {"0.3.4", "Fixes", "ok:null"},
      {"0.2.0", "Fixes", "ok:null"},
  };
  for (const auto& c : cases) {
    offer(c.version, package, c.notes);
    EXPECT_EQ(call("app_update_check"), c.answer) << c.version;
    // The cases share one fixture, so order matters: 0.3.6 is pending when 0.3.4 is offered, and
    // the entry must then be gone. A check that succeeds without finding anything newer clears
    // what an earlier one left.
    std::lock_guard lock(pending_->mutex);
    EXPECT_EQ(pending_->pending.has_value(), c.answer != "ok:null") << c.version;
  }
  // serverUrl is accepted and changes nothing; a value that is not text is refused by the table.
  offer("0.3.5", package);
  EXPECT_EQ(call("app_update_check", R"({"serverUrl":"http://elsewhere.invalid"})"), cases[0].answer);
  EXPECT_TRUE(call("app_update_check", R"({"serverUrl":5})").starts_with("err:"));
}

TEST_F(UpdateCommands, CheckFailuresAreTextsAndKeepThePendingEntry) {
  const std::string package = packages_.package("novra", "0.3.5");
  offer("0.3.5", package);
  ASSERT_EQ(call("app_update_check").substr(0, 3), "ok:");
  ASSERT_EQ(call("app_update_download"), "ok:null") << "first, something pending with its bytes";
  // Version 0.3.9 is newer but has no package for this platform, so the check fails instead of
  // answering null.
  serve(kFeedPath, HttpReply{.body = R"({"version":"0.3.9","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})"});
  EXPECT_EQ(call("app_update_check"), R"(err:"update check failed: the feed has no entry for linux-x86_64")");
  serve(kFeedPath, novra::testing::text_reply(500, "down"));
  const std::string failed = call("app_update_check");
  EXPECT_TRUE(failed.starts_with(R"(err:"update check failed: cannot read the feed )")) << failed;
  EXPECT_NE(failed.find("the server answered 500"), std::string::npos) << failed;
  {
    // The failed checks must leave 0.3.5 and its downloaded bytes in place. Nothing of the 0.3.9
    // feed may have replaced them.
    std::lock_guard lock(pending_->mutex);
    ASSERT_TRUE(pending_->pending);
    EXPECT_EQ(pending_->pending->version, "0.3.5");
    EXPECT_TRUE(pending_->pending->bytes);
  }
  // Without the CA file the server's own certificate has nothing to vouch for it, so the same feed
  // address now fails at the TLS handshake.
  control_->update_ca_file.clear();
  const std::string untrusted = call("app_update_check");
  EXPECT_TRUE(untrusted.starts_with(R"(err:"update check failed: cannot read the feed https://)")) << untrusted;
  EXPECT_NE(untrusted.find("the server's certificate is not trusted: "), std::string::npos) << untrusted;
  // The CA file is still cleared here, yet the answer speaks of the key: a missing key is noticed
  // before the feed is contacted.
  control_->update_pubkey.clear();
  EXPECT_EQ(call("app_update_check"), R"(err:"this build has no update key")");
  EXPECT_EQ(call("app_update_install_restart"), R"(err:"install of 0.3.5 failed: this build has no update key")")
      << "bytes are held, but install needs the updater too";
  // The key is still empty, so this also fixes the order of the checks: a bad cloud address is
  // reported ahead of a missing key.
  app_state_->shared->settings.value.settings.cloudUrl = "http://exa mple";
  EXPECT_TRUE(call("app_update_check").starts_with(R"(err:"bad cloud url: )"));
}

TEST_F(UpdateCommands, DownloadReportsEveryChunkAndHappensOnce) {
  // The large size makes the body arrive in more than one piece, which the expectation of several
  // progress events depends on.
  const std::string package = packages_.package("novra", "0.3.5", 300'000);
  // Without a preceding check nothing is pending, and the refusal must come before any progress is
  // sent.
  EXPECT_EQ(call("app_update_download"), R"(err:"no update to download")");
  EXPECT_TRUE(progress().empty());
  offer("0.3.5", package);
  ASSERT_EQ(call("app_update_check").substr(0, 3), "ok:");
  EXPECT_EQ(call("app_update_download"), "ok:null");
  auto events = progress();
  ASSERT_GT(events.size(), 1u);
  // Starting from 0 with a strict comparison means the first event must already report some bytes
  // and no event may repeat the count before it.
  std::uint64_t last = 0;
  for (const auto& e : events) {
    auto j = nlohmann::json::parse(e);
    EXPECT_EQ(j["total"], package.size()) << e;
    EXPECT_GT(j["downloaded"].get<std::uint64_t>(), last) << e;
    last = j["downloaded"].get<std::uint64_t>();
  }
  EXPECT_EQ(last, package.size());
  EXPECT_EQ(call("app_update_download"), "ok:null");
  EXPECT_TRUE(progress().empty()) << "the second call downloads nothing";
  EXPECT_EQ(hits("/pkg/0.3.5.tar.gz"), 1);

  // Same version offered again: the bytes stay; another version: they go.
  ASSERT_EQ(call("app_update_check").substr(0, 3), "ok:");
  {
    std::lock_guard lock(pending_->mutex);
    EXPECT_TRUE(pending_->pending->bytes);
  }
  // The package bytes are the same as before and just the version differs, so held bytes belong to
  // a version and are not reused for another.
  offer("0.3.6", package);
  ASSERT_EQ(call("app_update_check").substr(0, 3), "ok:");
  {
    std::lock_guard lock(pending_->mutex);
    EXPECT_EQ(pending_->pending->version, "0.3.6");
    EXPECT_FALSE(pending_->pending->bytes);
  }
}

// Two downloads and an install overlap on one pending entry. Whichever fetches first, the others
// must use its bytes, so the package is requested once.
TEST_F(UpdateCommands, DownloadsAskedTogetherFetchOnce) {
  const std::string package = packages_.package("novra", "0.3.5", 300'000);
  offer("0.3.5", package);
  ASSERT_EQ(call("app_update_check").substr(0, 3), "ok:");
  std::vector<testing::Call> calls;
  for (int i = 0; i < 3; ++i) calls.push_back(make_call(i == 2 ? "app_update_install_restart" : "app_update_download", "{}"));
  // All three are dispatched before an answer is awaited; waiting in between would run them one
  // after another and prove nothing.
  for (auto& c : calls) table_.dispatch(c.request);
  EXPECT_EQ(answer_of(calls[0]), "ok:null");
  EXPECT_EQ(answer_of(calls[1]), "ok:null");
  {
    // The install is followed through its exit instead of its answer. The predicate also covers an
    // exit recorded before the wait begins, and the 30 seconds are just an upper limit.
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(exited_.wait_for(lock, std::chrono::seconds(30), [&] { return !exits_.empty(); }));
  }
  EXPECT_EQ(hits("/pkg/0.3.5.tar.gz"), 1) << "the later calls waited and found the bytes";
}

TEST_F(UpdateCommands, ABadSignatureIsRefusedAndTriedAgainLater) {
  const std::string package = packages_.package("novra", "0.3.5");
  offer("0.3.5", package);
  ASSERT_EQ(call("app_update_check").substr(0, 3), "ok:");
  std::string other = package;
  // Flipping one bit keeps the length unchanged, so the signature is what has to catch the
  // difference. The feed still carries the signature of the unchanged package.
  other.back() ^= 1;
  serve("/pkg/0.3.5.tar.gz", HttpReply{.body = other});
  EXPECT_EQ(call("app_update_download"),
            R"x(err:"download of 0.3.5 failed: the signature does not match the package (or was not made with this build's key)")x");
  // No new check is made in between: the refused download keeps the pending entry but not the bad
  // bytes, so the next call fetches again and the count reaches 2.
  serve("/pkg/0.3.5.tar.gz", HttpReply{.body = package});
  EXPECT_EQ(call("app_update_download"), "ok:null");
  EXPECT_EQ(hits("/pkg/0.3.5.tar.gz"), 2);
}

TEST_F(UpdateCommands, ABodyWithoutLengthHasNullTotals) {
  const std::string package = packages_.package("novra", "0.3.5", 200'000);
  offer("0.3.5", package);
  // Replaces the package reply that offer has just published with the same bytes sent without a
  // length. The total is then unknown, while the downloaded count must still end at the full size.
  serve("/pkg/0.3.5.tar.gz", novra::testing::unframed_reply(200, package));
  ASSERT_EQ(call("app_update_check").substr(0, 3), "ok:");
  EXPECT_EQ(call("app_update_download"), "ok:null");
  auto events = progress();
  ASSERT_GT(events.size(), 1u);
  for (const auto& e : events) EXPECT_TRUE(nlohmann::json::parse(e)["total"].is_null()) << e;
  EXPECT_EQ(nlohmann::json::parse(events.back())["downloaded"], package.size());
}

TEST_F(UpdateCommands, InstallChecksDownloadsSwapsAndRestarts) {
  // Nothing is pending, so the install makes its own check, and that check finds the version
  // already running.
  offer("0.3.4", packages_.package("novra", "0.3.4"));
  EXPECT_EQ(call("app_update_install_restart"), R"(err:"no newer version is available")");
  serve(kFeedPath, novra::testing::text_reply(500, "down"));
  EXPECT_TRUE(call("app_update_install_restart").starts_with(R"(err:"update check failed: )"));

  offer("0.3.5", packages_.package("novra", "0.3.5"));
  // Neither check nor download is called for 0.3.5: the install has to do both itself. Progress
  // events and the recorded exit show that it did.
  auto c = make_call("app_update_install_restart", "{}");
  table_.dispatch(c.request);
  {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(exited_.wait_for(lock, std::chrono::seconds(30), [&] { return !exits_.empty(); }));
    EXPECT_EQ(exits_, std::vector<int>{0});
  }
  EXPECT_TRUE(control_->restart_requested);
  EXPECT_FALSE(progress().empty());
  // The constructor's script printed 0.3.4, so this output proves that the folder was swapped. The
  // replaced install must still exist at the previous path.
  EXPECT_EQ(novra::testing::run_program({(install_ / "novra").string()}).out, "0.3.5\n");
  EXPECT_TRUE(fs::exists(novra::updates::previous_install_path(install_) / "novra"));

  // A package without the program is not installed.
  control_->restart_requested = false;
  // Properly signed and newer than 0.3.4, this package gets as far as the install and is refused
  // there because of its contents. The 0.3.5 put in place above must keep running.
  offer("0.3.7", packages_.package("something-else", "0.3.7"));
  ASSERT_EQ(call("app_update_check").substr(0, 3), "ok:");
  EXPECT_EQ(call("app_update_install_restart"),
            R"(err:"install of 0.3.7 failed: the update does not hold the program novra")");
  EXPECT_FALSE(control_->restart_requested);
  EXPECT_EQ(novra::testing::run_program({(install_ / "novra").string()}).out, "0.3.5\n");
}

// The text is split first and tested piece by piece. "Novra_1.2.3.exe" gives the piece
// "1.2.3.exe", whose fourth run rules it out, "v1.2.3" fails on the letter, and of "1.2.3" and
// "4.5.6" the first is taken.
TEST(BuildVersion, FromFileName) {
  struct Case {
    const char* name;
    std::optional<std::string> version;
  } cases[] = {
      {"Novra_0.3.4_x64-setup.exe", "0.3.4"}, {"Novra.app.tar.gz", std::nullopt},
      {"Novra_0.3_x64-setup.exe", std::nullopt}, {"Novra_1.2.3.exe", std::nullopt},
      {"novra 10.20.30 linux.tar.gz", "10.20.30"}, {"novra-1.2.3-4.5.6.tgz", "1.2.3"},
      {"a__1.2.3", "1.2.3"}, {"1..2.3", std::nullopt}, {"", std::nullopt}, {"v1.2.3", std::nullopt},
      // the update archive as scripts/package names it
      {"novra-0.3.5-linux-x86_64.tar.gz", "0.3.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(version_from_file_name(c.name), c.version) << c.name;
}

TEST_F(UpdateCommands, PickingABuildNeedsItsSignatureBeside) {
  const fs::path exe = dir_ / "out/Novra_0.3.4_x64-setup.exe";
  // These are 18 bytes, the size expected from both the pick and the read below.
  write_file(exe, "MZ installer bytes");
  const fs::path archive = dir_ / "out/Novra.app.tar.gz";
  write_file(archive, "gz");
  write_file(dir_ / "out/Novra.app.tar.sig", "beside, but not named for the whole file");

  dialogs_.push(std::vector<fs::path>{exe});
  EXPECT_EQ(call("app_update_pick_build", R"({"target":"windows-x86_64"})"),
            R"(err:{"code":"invalidArgument","message":"No signature next to this build (expected Novra_0.3.4_x64-setup.exe.sig). Sign it first with the updater key."})");
  // A signature of nothing but white space counts as empty.
  write_file(exe.string() + ".sig", " \n\t\n");
  dialogs_.push(std::vector<fs::path>{exe});
  EXPECT_EQ(call("app_update_pick_build", R"({"target":"windows-x86_64"})"),
            R"(err:{"code":"invalidArgument","message":"Novra_0.3.4_x64-setup.exe.sig is empty"})");
  // The line breaks around the signature are trimmed in the answer, while the one between its two
  // lines stays.
  write_file(exe.string() + ".sig", "\nuntrusted comment: sig\nRUQ...\n");
  dialogs_.push(std::vector<fs::path>{exe});
  EXPECT_EQ(call("app_update_pick_build", R"({"target":"windows-x86_64"})"),
            R"(ok:{"name":"Novra_0.3.4_x64-setup.exe","size":18,"version":"0.3.4","signature":"untrusted comment: sig\nRUQ..."})");
  EXPECT_EQ(call("app_update_read_build", R"({"target":"windows-x86_64"})"), "bytes:18");

  // Archives: their own filter; without the signature the earlier pick of the target stays.
  dialogs_.push(std::vector<fs::path>{archive});
  EXPECT_TRUE(call("app_update_pick_build", R"({"target":"darwin-aarch64"})").starts_with(R"(err:{"code":"invalidArgument")"));
  // The refused pick stored nothing for this target, and the Windows build picked earlier is not
  // handed out in its place.
  EXPECT_EQ(call("app_update_read_build", R"({"target":"darwin-aarch64"})"),
            R"(err:{"code":"invalidArgument","message":"Pick the build first"})");
  // An empty list is a dialog closed without a choice: the answer is null, and the earlier pick of
  // the target can still be read.
  dialogs_.push(std::vector<fs::path>{});
  EXPECT_EQ(call("app_update_pick_build", R"({"target":"windows-x86_64"})"), "ok:null");
  EXPECT_EQ(call("app_update_read_build", R"({"target":"windows-x86_64"})"), "bytes:18");
  auto asked = dialogs_.asked();
  // Three Windows picks, one macOS pick and the cancelled one make five dialogs, so index 3 is the
  // one for the archive.
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[0].filters.front().name, "Novra installer");
  EXPECT_EQ(asked[0].filters.front().extensions, std::vector<std::string>{"exe"});
  EXPECT_EQ(asked[3].filters.front().name, "Novra app archive");
  EXPECT_EQ(asked[3].filters.front().extensions, (std::vector<std::string>{"gz", "tgz"}));

  // The pick remembers the path and not the contents, so a build deleted afterwards fails on
  // reading.
  fs::remove(exe);
  EXPECT_TRUE(call("app_update_read_build", R"({"target":"windows-x86_64"})").starts_with(R"(err:{"code":"io")"));
}

}  // namespace
}  // namespace novra::app::updates
