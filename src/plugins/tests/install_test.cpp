/*
 * Runs the chip install and removal commands end to end against a fake team server owned by the
 * fixture, then checks the answers, the recorded events and the folders on disk. A test packs a
 * chip in the work folder, puts its bytes on the server, starts install_plugin and polls the
 * taskProgress events until the task is no longer running. The same server address also plays the
 * cloud storage, so team and cloud downloads end up in one request list. The cloud test makes its
 * keys and signatures by running the minisign program.
 */
#include <chrono>
#include <thread>

#include "novra-plugins/package.hpp"
#include "src/plugins/tests/chips_fixture.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"
#include "platform/sha256.hpp"

namespace novra::app::plugins::testing {
namespace {

// Turns each full group of three bytes into four characters and pads what is left over: "Man"
// gives "TWFu", "Ma" gives "TWE=" and "M" gives "TQ==". An empty text gives an empty string.
std::string base64_of(const std::string& text) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size is unsigned: size - 2 would wrap to a huge number for a
  // text of fewer than two bytes.
  for (; i + 2 < text.size(); i += 3) {
    // The casts keep bytes of 0x80 and above from being sign-extended, which would set the high
    // bits of v and spoil the other two bytes.
    unsigned v = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8 | (unsigned char)text[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  // After the loop i is a multiple of three with zero, one or two bytes left. With none left both
  // branches are skipped and no padding is added.
  if (i + 1 == text.size()) {
    unsigned v = (unsigned char)text[i] << 16;
    out += {kAlphabet[v >> 18 & 63], kAlphabet[v >> 12 & 63], '=', '='};
  } else if (i + 2 == text.size()) {
    unsigned v = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8;
    out += {kAlphabet[v >> 18 & 63], kAlphabet[v >> 12 & 63], kAlphabet[v >> 6 & 63], '='};
  }
  return out;
}

// A view, not a copy: the string must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A minisign key pair made by Debian's minisign, without a password.
struct SigningKey {
  fs::path pub, sec;
  // -W lets later signing run without a prompt, and -f replaces key files already at these paths.
  // A failed run is reported with EXPECT because ASSERT macros cannot be used in a constructor.
  SigningKey(const fs::path& dir, const std::string& name) : pub(dir / (name + ".pub")), sec(dir / (name + ".sec")) {
    const auto made = novra::testing::run_program({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", sec.string()});
    EXPECT_TRUE(made.succeeded()) << made.out << made.err;
  }
  // Encodes the whole public key file, its comment line included, not just the key text inside it.
  std::string public_b64() const { return base64_of(read_bytes(pub)); }
  // The Base64 of the signature file over `file`.
  std::string sign(const fs::path& file, bool legacy = false) const {
    // The signature lands beside the signed file, so hello-1.2.0.chip gets
    // hello-1.2.0.chip.minisig. Signing the same file again reuses that path, so an earlier
    // signature lives on only in the string already returned.
    const fs::path sig = file.string() + ".minisig";
    std::vector<std::string> argv = {"minisign", "-S", "-s", sec.string(), "-m", file.string(), "-x", sig.string()};
    // Signs the file's content directly rather than its hash, which is minisign's older signature
    // form.
    if (legacy) argv.push_back("-l");
    const auto signed_file = novra::testing::run_program(argv);
    EXPECT_TRUE(signed_file.succeeded()) << signed_file.out << signed_file.err;
    return base64_of(read_bytes(sig));
  }
};

// Every test starts with a team-server session in place; that is why team_args, which names the
// same address, gets past the check that serverUrl is the configured server.
class Install : public ChipsFixture {
 protected:
  Install() {
    EXPECT_EQ(call("set_server_session", {{"serverUrl", server_.base_url()}, {"token", server_.token()}}), "ok:null");
    // Taken after the call above has returned, so no command is waited for while the test holds
    // the settings mutex.
    std::lock_guard lock(state_->shared->settings.mutex);
    // The closing slash makes the cloud test cover the joining of the address too: plain
    // concatenation would ask for //storage/v1/..., not the path the test puts its file at.
    state_->shared->settings.value.settings.cloudUrl = server_.base_url() + "/";
    state_->shared->settings.value.settings.cloudPublishableKey = "pk-test";
  }

  // Packs a chip made in the work folder; returns the package bytes.
  std::string package(const std::string& id, const std::string& version, nlohmann::json caps = nlohmann::json::array()) {
    // The version is part of the folder name so that one test can pack two versions of a chip. The
    // cloud test also counts on finding the package beside it as hello-1.2.0.chip.
    const fs::path folder = dir_.path() / "work" / (id + "-" + version);
    write_chip(folder, id, version, std::move(caps));
    return make_package(folder);
  }

  // The answer comes back while the install is still running, so it shows only that the task was
  // accepted; the outcome must be fetched with finished().
  nlohmann::json start(nlohmann::json args) {
    auto task = ok("install_plugin", args);
    EXPECT_EQ(task["state"], "running");
    EXPECT_EQ(task["kind"], "pluginInstall");
    return task;
  }

  // The task's final progress record, once it has come.
  nlohmann::json finished(const nlohmann::json& task) {
    // 6000 rounds of 5 ms allow at least 30 seconds before the wait is given up.
    for (int i = 0; i < 6000; ++i) {
      // Records of earlier tasks stay in the list, so a match needs the task's own id as well as a
      // state other than running.
      for (const auto& e : events_.engine("taskProgress"))
        if (e.payload["task"]["id"] == task["id"] && e.payload["task"]["state"] != "running") return e.payload["task"];
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the install task did not end";
    // With a null record the caller's checks on the state and label fail, and the test does not
    // hang.
    return nullptr;
  }

  nlohmann::json team_args(const std::string& id, const std::string& version, const std::string& sha) {
    return {{"id", id}, {"version", version}, {"sha256", sha}, {"serverUrl", server_.base_url()}, {"token", server_.token()}};
  }

  // Built after the ChipsFixture base but before the constructor's body, which needs its address
  // and token, and destroyed before that base.
  novra::testing::FakeTeamServer server_;
};

TEST_F(Install, FromTheTeamServerCheckedByItsDigestWithTwoProgressEvents) {
  const std::string pkg = package("hello", "1.2.0");
  server_.add_plugin("hello", "1.2.0", pkg);
  std::string digest = platform::sha256_hex(bytes_of(pkg));
  // An upper-case digest must be accepted too, so the comparison has to ignore the case of the hex
  // digits.
  for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A signature argument is dropped unread for team-server installs.
  auto args = team_args("hello", "1.2.0", digest);
  args["signature"] = "not a signature";
  auto task = start(args);
  EXPECT_EQ(task["label"], "Installing hello…");
  auto done = finished(task);
  EXPECT_EQ(done["state"], "done");
  EXPECT_EQ(done["label"], "Installed hello 1.2.0");
  EXPECT_EQ(done["fraction"], 1.0);

  auto progress = events_.engine("taskProgress");
  ASSERT_EQ(progress.size(), 2u);
  // finished() returns as soon as it sees the closing progress event, so this count relies on
  // pluginsChanged being sent before that event.
  EXPECT_EQ(events_.engine("pluginsChanged").size(), 1u);
  auto requests = server_.requests();
  // Must stop the test on failure, because back() on an empty list is undefined.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.back().target, "/v1/plugins/hello/download/1.2.0");
  EXPECT_EQ(requests.back().headers["authorization"], "Bearer " + server_.token());
  auto list = ok("plugins_list_installed");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "hello");
  EXPECT_EQ(list[0]["status"], "ok");
}

TEST_F(Install, FailuresEndTheTaskAndLeaveNoFolder) {
  const std::string pkg = package("hello", "1.2.0");
  server_.add_plugin("hello", "1.2.0", pkg);
  // The digest has the right length but belongs to other content, so the download succeeds and the
  // comparison fails.
  auto done = finished(start(team_args("hello", "1.2.0", std::string(64, '0'))));
  EXPECT_EQ(done["state"], "failed");
  EXPECT_TRUE(done["error"].get<std::string>().starts_with("sha256 mismatch: expected ")) << done;
  EXPECT_EQ(done["label"], "Install failed: " + done["error"].get<std::string>());
  // The key is absent from a failed record, not set to zero.
  EXPECT_FALSE(done.contains("fraction"));

  done = finished(start(team_args("missing", "9.9.9", std::string(64, '0'))));
  EXPECT_EQ(done["state"], "failed");
  EXPECT_EQ(done["error"], "downloading " + server_.base_url() + "/v1/plugins/missing/download/9.9.9: HTTP status 404 Not Found");
  // Looks for the chip's own folder, not the version folder inside it, so even an empty parent
  // left behind would fail.
  EXPECT_FALSE(fs::exists(installed_root() / "hello"));
  EXPECT_FALSE(fs::exists(installed_root() / "missing"));
  EXPECT_TRUE(events_.engine("pluginsChanged").empty());
}

TEST_F(Install, FromTheCloudOnlyWithTheChipSigningKeysSignature) {
  // Only the first key goes into the configuration. The second makes signatures that are valid in
  // themselves but come from a key the configuration does not name.
  SigningKey key(dir_.path(), "chips"), other(dir_.path(), "other");
  runtime_.chips->config.signing_pubkey = key.public_b64();
  const std::string pkg = package("hello", "1.2.0");
  const fs::path file = dir_.path() / "work" / "hello-1.2.0.chip";
  const std::string sha = platform::sha256_hex(bytes_of(pkg));
  const std::string good = key.sign(file);
  const std::string foreign = other.sign(file);
  const std::string legacy = key.sign(file, true);
  nlohmann::json args = {{"id", "hello"}, {"version", "1.2.0"}, {"sha256", sha}, {"downloadPath", "hello/1.2.0.chip"}};

  // Changed after signing, signed with another key, or in the legacy form.
  std::string tampered = pkg;
  // Flipping one bit keeps the size but breaks the digest as well as the signature. The expected
  // message is the signature's, so the signature has to be judged before the digest.
  tampered.back() = static_cast<char>(tampered.back() ^ 1);
  const std::pair<std::string, std::string> refused[] = {{tampered, good}, {pkg, foreign}, {pkg, legacy}};
  for (const auto& [bytes, signature] : refused) {
    server_.put_file("/storage/v1/object/public/chips/hello/1.2.0.chip", bytes);
    args["signature"] = signature;
    auto done = finished(start(args));
    EXPECT_EQ(done["error"], "chip signature does not match — refusing to install");
    EXPECT_EQ(done["label"], "Install failed: chip signature does not match — refusing to install");
    EXPECT_FALSE(fs::exists(installed_root() / "hello"));
  }

  // Same id and version as the three refusals, so each of them must have released its "already
  // installing" mark, or this start would be answered with busy.
  server_.put_file("/storage/v1/object/public/chips/hello/1.2.0.chip", pkg);
  args["signature"] = good;
  auto done = finished(start(args));
  EXPECT_EQ(done["state"], "done") << done;
  EXPECT_TRUE(fs::exists(installed_root() / "hello" / "1.2.0" / "manifest.json"));
  // The cloud download carries no team-server token.
  auto requests = server_.requests();
  EXPECT_EQ(requests.back().headers.count("authorization"), 0u);
}

TEST_F(Install, ArgumentsAreCheckedBeforeAnyTaskStarts) {
  struct Case {
    nlohmann::json args;
    std::string code, message;
  };
  const std::string url = server_.base_url();
  const Case cases[] = {
      {{{"serverUrl", url}}, "invalidArgument", "install_plugin needs a studio server session or a cloud download path"},
      {{{"downloadPath", "hello/1.2.0.chip"}, {"signature", "   "}}, "invalidArgument", "a cloud chip must carry its signature"},
      {{{"downloadPath", "hello/1.2.0.tar.gz"}, {"signature", "x"}}, "invalidArgument", "cloud chip path must be hello/1.2.0.chip"},
      {{{"serverUrl", "http://attacker.example"}, {"token", "t"}}, "invalidArgument",
       "install_plugin: http://attacker.example is not the configured team server"},
  };
  // Each case is laid over arguments that are otherwise complete, so the field under test decides
  // the answer. A signature of three blanks counts as none, and the cloud path must be exactly
  // id/version.chip.
  for (const auto& c : cases) {
    nlohmann::json args = {{"id", "hello"}, {"version", "1.2.0"}, {"sha256", "00"}};
    args.update(c.args);
    SCOPED_TRACE(args.dump());
    auto e = err("install_plugin", args);
    EXPECT_EQ(e["code"], c.code);
    EXPECT_EQ(e["message"], c.message);
  }
  // The id and version become folder names under the installed root, so parts such as ".." must be
  // refused in either.
  auto e = err("install_plugin", {{"id", "../etc"}, {"version", "1.0.0"}, {"sha256", "00"}, {"serverUrl", url}, {"token", "t"}});
  EXPECT_EQ(e["message"], "invalid chip id '../etc'");
  e = err("install_plugin", {{"id", "hello"}, {"version", "1.0.0/../../x"}, {"sha256", "00"}, {"serverUrl", url}, {"token", "t"}});
  EXPECT_EQ(e["message"], "invalid chip version '1.0.0/../../x'");
  EXPECT_TRUE(events_.engine("taskProgress").empty());
  EXPECT_TRUE(server_.requests().empty());

  {
    // Marks the install as running by hand, which avoids racing a real one. The inner scope frees
    // the mutex before the command needs the same set.
    std::lock_guard lock(runtime_.chips->installing.mutex);
    runtime_.chips->installing.value.insert("hello@1.2.0");
  }
  e = err("install_plugin", team_args("hello", "1.2.0", "00"));
  EXPECT_EQ(e, (nlohmann::json{{"code", "busy"}, {"message", "hello@1.2.0 is already installing"}, {"retryable", true}}));
}

// The back end loaded before an upgrade must not keep serving the new pages.
TEST_F(Install, AnUpgradeUnloadsTheOldBackEnd) {
  enable({"hello"});
  const std::string v1 = package("hello", "1.0.0"), v2 = package("hello", "1.1.0");
  server_.add_plugin("hello", "1.0.0", v1);
  server_.add_plugin("hello", "1.1.0", v2);
  EXPECT_EQ(finished(start(team_args("hello", "1.0.0", platform::sha256_hex(bytes_of(v1)))))["state"], "done");
  // The count starts at 1 in a freshly loaded back end and goes up with each call, so 1, 2 and
  // then 1 again after the upgrade shows that a new instance answers.
  EXPECT_EQ(call("plugin_call", {{"pluginId", "hello"}, {"func", "count"}, {"payload", 0}}), "ok:1");
  EXPECT_EQ(call("plugin_call", {{"pluginId", "hello"}, {"func", "count"}, {"payload", 0}}), "ok:2");
  EXPECT_EQ(finished(start(team_args("hello", "1.1.0", platform::sha256_hex(bytes_of(v2)))))["state"], "done");
  // The install itself unloads the old back end; the next plugin_call loads the new one.
  EXPECT_FALSE(runtime_.chips->host->loaded("hello"));
  EXPECT_EQ(call("plugin_call", {{"pluginId", "hello"}, {"func", "count"}, {"payload", 0}}), "ok:1");
  EXPECT_EQ(ok("plugins_list_installed")[0]["version"], "1.1.0");
}

TEST_F(Install, RemovalDropsTheFolderAndTheBackEndAndAnnouncesIt) {
  // With both copies present the sideloaded 2.0.0 is the one listed; removing it brings the
  // installed 1.0.0 back into the list.
  install_on_disk(installed_root(), "hello", "1.0.0");
  install_on_disk(sideload_root(), "hello", "2.0.0");
  reload();
  enable({"hello"});
  EXPECT_EQ(call("plugin_call", {{"pluginId", "hello"}, {"func", "count"}, {"payload", 0}}), "ok:1");
  auto list = ok("remove_sideloaded_plugin", {{"id", "hello"}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["sideload"], false);
  EXPECT_EQ(list[0]["version"], "1.0.0");
  EXPECT_FALSE(runtime_.chips->host->loaded("hello"));
  list = ok("remove_plugin", {{"id", "hello"}});
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(fs::exists(installed_root() / "hello"));
  // Removing what is not there still answers the list and announces it.
  EXPECT_TRUE(ok("remove_plugin", {{"id", "hello"}}).empty());
  // One event from the sideload removal and two from remove_plugin, including the call that found
  // nothing.
  EXPECT_EQ(events_.engine("pluginsChanged").size(), 3u);
  EXPECT_EQ(err("remove_plugin", {{"id", ".."}})["code"], "io");
}

TEST_F(Install, TheScheduleHookHearsOfARemovalThatLeavesNoCopy) {
  install_on_disk(installed_root(), "hello", "1.0.0");
  install_on_disk(sideload_root(), "hello", "2.0.0");
  // A chip that stays installed throughout, so the hook must name the removed chip alone.
  install_on_disk(installed_root(), "other", "1.0.0");
  reload();
  std::vector<std::string> told;
  runtime_.chips->on_chip_removed = [&told](const std::string& id) { told.push_back(id); };
  ok("remove_sideloaded_plugin", {{"id", "hello"}});
  EXPECT_EQ(told, std::vector<std::string>{});  // the installed copy stays
  ok("remove_plugin", {{"id", "hello"}});
  EXPECT_EQ(told, std::vector<std::string>{"hello"});
}

}  // namespace
}  // namespace novra::app::plugins::testing
