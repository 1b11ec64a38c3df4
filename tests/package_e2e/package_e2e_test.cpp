// The program as a studio hands it out, end to end. scripts/package lays out
// two versions of the real program (each linked with the build folder's
// throwaway update key); the older is installed in a folder and started from
// there, headless, with the fake cloud as its cloud. It finds the newer one in
// the feed, downloads, verifies and installs it, and runs again as the newer
// version. A changed archive, a signature by another key and a feed that
// offers an older version are refused, and the folder stays exactly as it was.
// The desktop entry and the metainfo pass their validators, and gio starts
// the entry's program under Xvfb in a window of the entry's class.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "novra-core/build_info.hpp"
#include "platform/run_process.hpp"
#include "platform/sha256.hpp"
#include "platform/spawn_process.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "src/app/http_client.hpp"
#include "testing/file_bytes.hpp"
#include "testing/missing_requirement.hpp"
#include "testing/run_program.hpp"
#include "testing/scratch_dir.hpp"
#include "tests/fake_cloud/fake_cloud.hpp"

namespace novra::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using novra::testing::read_file;
using novra::testing::write_file;

constexpr std::string_view kFeedFolder = "updates/stable/linux-x86_64";
constexpr std::string_view kAppId = "studio.quorvadel.novra";

// What a folder holds: each path with its kind, its owner's execute bit and
// the digest of its bytes (or a link's target).
std::map<std::string, std::string> listing(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), root).string();
    const auto st = it->symlink_status();
    const bool exec = (st.permissions() & fs::perms::owner_exec) != fs::perms::none;
    if (fs::is_symlink(st)) out[name] = "link " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(st)) out[name] = "folder";
    else out[name] = std::string(exec ? "exec " : "file ") + platform::sha256_hex(read_file(it->path()));
  }
  return out;
}

std::optional<std::string> missing_tools() {
  for (const char* tool : {"minisign", "tar", "python3", "desktop-file-validate", "appstreamcli"})
    if (!novra::testing::program_available(tool)) return std::string(tool) + " is not installed (scripts/setup)";
  if (!fs::exists(NOVRA_E2E_KEYS "/update.key")) return std::string("the build made no update key (minisign)");
  return std::nullopt;
}

class PackageE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    NOVRA_REQUIRE_OR_SKIP(missing_tools());
    for (const char* d : {"home", "config", "cache", "share", "run"}) fs::create_directories(dir_ / d);
    cloud_.set_public_bucket("downloads");
    // The data root's settings point the program, and so its feed, at the fake cloud.
    fs::create_directories(data_);
    write_file(data_ / "settings.json", json{{"cloudUrl", cloud_.base_url()},
                                             {"cloudPublishableKey", novra::testing::FakeCloud::kPublishableKey}}
                                            .dump(2));
  }
  void TearDown() override { stop(); }

  platform::ProcessResult run(std::vector<std::string> argv, std::vector<platform::EnvOverride> env = {}) {
    platform::ProcessSpec command{.argv = std::move(argv), .env = user_env()};
    command.env.insert(command.env.end(), env.begin(), env.end());
    command.timeout = std::chrono::minutes(10);
    auto r = platform::run_process(command);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r ? std::move(*r) : platform::ProcessResult{};
  }

  // The folder and archive scripts/package makes of one component, signed
  // with the build's update key when `sign`.
  struct Packaged {
    fs::path folder, archive;
    std::string signature, feed;
  };
  Packaged package(const std::string& which, bool sign) {
    const fs::path out = dir_ / ("out-" + which);
    std::vector<std::string> argv{"bash",      NOVRA_SOURCE_DIR "/scripts/package",
                                  "--build",   NOVRA_BINARY_DIR,
                                  "--out",     out.string(),
                                  "--no-build", "--no-deb",
                                  "--component", "package-e2e-" + which,
                                  "--url",     cloud_.base_url() + "/storage/v1/object/public/downloads/" +
                                                   std::string(kFeedFolder),
                                  "--notes",   "Faster scans"};
    if (sign) argv.insert(argv.end(), {"--key", NOVRA_E2E_KEYS "/update.key"});
    auto r = run(argv);
    EXPECT_TRUE(r.succeeded()) << r.stdout_bytes << r.stderr_bytes;
    const std::string version = which == "old" ? NOVRA_E2E_OLD : NOVRA_E2E_NEW;
    Packaged p{out / ("novra-" + version), out / ("novra-" + version + "-linux-x86_64.tar.gz"), "", ""};
    if (sign) {
      p.signature = read_file(p.archive.string() + ".sig");
      p.feed = read_file(out / "latest.json");
    }
    return p;
  }

  // The feed and the archive as the fake cloud serves them.
  void publish(const std::string& feed, const std::string& archive_name, const std::string& archive_bytes) {
    cloud_.put_object("downloads", std::string(kFeedFolder) + "/latest.json", feed, "application/json");
    cloud_.put_object("downloads", std::string(kFeedFolder) + "/" + archive_name, archive_bytes);
  }

  // The environment of a user whose folders are all in the scratch folder.
  std::vector<platform::EnvOverride> user_env() const {
    return {{"HOME", (dir_ / "home").string()},          {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_CACHE_HOME", (dir_ / "cache").string()}, {"XDG_DATA_HOME", (dir_ / "share").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "run").string()},  {"NOVRA_DATA_DIR", data_.string()},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }

  // The installed program, headless, started from its folder.
  void start(const fs::path& folder) {
    platform::ProcessSpec launch{.argv = {(folder / "novra").string(), "--headless"}, .env = user_env()};
    launch.env.push_back({"DISPLAY", std::nullopt});
    auto child = platform::spawn_process(launch, {platform::Stdio::null, platform::Stdio::null, platform::Stdio::inherit});
    ASSERT_TRUE(child.has_value()) << child.error().text();
    pid_ = child->pid;
    ASSERT_FALSE(wait_for_token("").empty()) << "the program did not come up";
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string token() const {
    auto d = json::parse(read_file(data_ / "headless.json"), nullptr, false);
    return d.is_object() && d.contains("token") && d["token"].is_string() ? d["token"].get<std::string>() : "";
  }
  // The token of a headless endpoint other than `not_this` (the bound only stops a hung test).
  std::string wait_for_token(const std::string& not_this) {
    for (int i = 0; i < 2400; ++i) {
      if (fs::exists(data_ / "headless.json")) {
        if (std::string t = token(); !t.empty() && t != not_this) return t;
      }
      int status = 0;
      if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

  // One command on the headless program's command channel: status and body.
  std::pair<long, std::string> call(const std::string& command, const std::string& body = "{}") {
    auto d = json::parse(read_file(data_ / "headless.json"), nullptr, false);
    if (!d.is_object()) return {0, "no headless.json"};
    HttpClientConfig config;
    config.total_timeout = std::chrono::minutes(3);
    HttpRequest r;
    r.method = "POST";
    r.url = d["url"].get<std::string>() + "ipc/" + command;
    r.headers = {{"authorization", "Bearer " + d["token"].get<std::string>()}, {"content-type", "application/json"}};
    r.body = body;
    auto reply = HttpClient(config).send(r);
    if (!reply) return {0, reply.error().message};
    return {reply->status, reply->body};
  }
  std::string running_version() { return call("plugin:app|version").second; }

  novra::testing::ScratchDir dir_;
  fs::path data_ = dir_ / "NovraData";
  novra::testing::FakeCloud cloud_;
  pid_t pid_ = -1;
};

TEST_F(PackageE2E, AnInstalledCopyUpdatesItselfFromTheFeedAndStartsAgainAsTheNewVersion) {
  const Packaged old_build = package("old", false);
  const Packaged new_build = package("new", true);
  ASSERT_TRUE(fs::exists(new_build.archive.string() + ".sig"));
  const json feed = json::parse(new_build.feed);
  EXPECT_EQ(feed["version"], NOVRA_E2E_NEW);
  EXPECT_EQ(feed["notes"], "Faster scans");
  EXPECT_EQ(feed["platforms"]["linux-x86_64"]["signature"], new_build.signature);
  publish(new_build.feed, new_build.archive.filename().string(), read_file(new_build.archive));

  // Installed by moving the folder somewhere else: nothing in it names where it
  // was made (the program once fell back to the build tree's tunnel helper).
  EXPECT_EQ(read_file(old_build.folder / "novra").find(NOVRA_BINARY_DIR "/novra-tunnel"), std::string::npos);
  EXPECT_TRUE(fs::exists(old_build.folder / "novra-tunnel"));
  const fs::path install = dir_ / "apps" / old_build.folder.filename();
  fs::create_directories(install.parent_path());
  fs::rename(old_build.folder, install);
  start(install);
  EXPECT_EQ(running_version(), json(NOVRA_E2E_OLD).dump());
  auto [status, offer] = call("app_update_check");
  ASSERT_EQ(status, 200) << offer;
  EXPECT_EQ(json::parse(offer),
            (json{{"version", NOVRA_E2E_NEW}, {"currentVersion", NOVRA_E2E_OLD}, {"notes", "Faster scans"}}));

  // Installing answers nothing: the program ends and runs again from its path.
  const std::string before = token();
  std::thread press([&] { (void)call("app_update_install_restart"); });
  const std::string after = wait_for_token(before);
  press.join();
  ASSERT_FALSE(after.empty()) << "the program did not start again";
  EXPECT_EQ(running_version(), json(NOVRA_E2E_NEW).dump());
  EXPECT_EQ(call("app_update_check"), (std::pair<long, std::string>{200, "null"}));
  EXPECT_EQ(cloud_.count("GET", "/storage/v1/object/public/downloads/" + std::string(kFeedFolder) + "/novra-"), 1u);

  // The folder holds the new build as packaged; the old one went at the new one's first start.
  EXPECT_EQ(listing(install), listing(new_build.folder));
  EXPECT_FALSE(fs::exists(install.string() + ".previous"));
  EXPECT_FALSE(fs::exists(install.string() + ".incoming"));
}

TEST_F(PackageE2E, RefusedUpdatesLeaveTheInstalledFolderExactlyAsItWas) {
  const Packaged old_build = package("old", false);
  const Packaged new_build = package("new", true);
  const std::string archive = read_file(new_build.archive);
  const auto before = listing(old_build.folder);
  const json feed = json::parse(new_build.feed);

  // The same archive with one byte changed after signing.
  std::string changed = archive;
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x01);
  // A signature of the real archive by a key this build does not trust.
  const fs::path other = dir_ / "other";
  fs::create_directories(other);
  ASSERT_TRUE(run({"minisign", "-G", "-W", "-p", (other / "o.pub").string(), "-s", (other / "o.key").string()}).succeeded());
  ASSERT_TRUE(run({"minisign", "-S", "-s", (other / "o.key").string(), "-m", new_build.archive.string(), "-x",
                   (other / "o.sig").string()})
                  .succeeded());
  json other_signed = feed;
  other_signed["platforms"]["linux-x86_64"]["signature"] = read_file(other / "o.sig");
  json older = feed;
  older["version"] = "0.9.0";

  const std::string refused_download = "download of " NOVRA_E2E_NEW
                                       " failed: the signature does not match the package (or was not made "
                                       "with this build's key)";
  struct Case {
    const char* name;
    std::string feed, archive;
    bool offered;
    std::string install_error;
  } cases[] = {
      {"archive changed after signing", feed.dump(), changed, true, refused_download},
      {"signed by another key", other_signed.dump(), archive, true, refused_download},
      {"feed offers an older version", older.dump(), archive, false, "no newer version is available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.feed, new_build.archive.filename().string(), c.archive);
    start(old_build.folder);
    auto [checked, offer] = call("app_update_check");
    EXPECT_EQ(checked, 200) << offer;
    if (c.offered) EXPECT_EQ(json::parse(offer, nullptr, false)["version"], NOVRA_E2E_NEW) << offer;
    else EXPECT_EQ(offer, "null");
    auto [status, body] = call("app_update_install_restart");
    EXPECT_NE(status, 200);
    EXPECT_EQ(body, json(c.install_error).dump());
    EXPECT_EQ(running_version(), json(NOVRA_E2E_OLD).dump());
    stop();
    EXPECT_EQ(listing(old_build.folder), before);
    EXPECT_FALSE(fs::exists(old_build.folder.string() + ".incoming"));
    EXPECT_FALSE(fs::exists(old_build.folder.string() + ".previous"));
  }
}

// The window's class as xprop reads it: instance and class.
std::pair<std::string, std::string> wm_class(const std::string& window) {
  auto r = novra::testing::run_program({"xprop", "-id", window, "WM_CLASS"});
  const std::string& text = r.out;
  std::vector<std::string> quoted;
  for (std::size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at + 1)) {
    const std::size_t end = text.find('"', at + 1);
    if (end == std::string::npos) break;
    quoted.push_back(text.substr(at + 1, end - at - 1));
    at = end;
  }
  if (quoted.size() != 2) return {"", text};
  return {quoted[0], quoted[1]};
}

TEST_F(PackageE2E, TheDesktopEntryOpensTheProgramsWindowUnderItsClass) {
  NOVRA_REQUIRE_OR_SKIP(novra::testing::program_available("gio") && novra::testing::program_available("xdotool") &&
                                novra::testing::program_available("xprop") && ::access("/usr/bin/Xvfb", X_OK) == 0
                            ? std::nullopt
                            : std::optional<std::string>("gio, xdotool, xprop or Xvfb is not installed (scripts/setup)"));
  const Packaged build = package("old", false);
  const fs::path entry = build.folder / "share/applications" / (std::string(kAppId) + ".desktop");
  const fs::path metainfo = build.folder / "share/metainfo" / (std::string(kAppId) + ".metainfo.xml");
  auto valid = run({"desktop-file-validate", entry.string()});
  EXPECT_TRUE(valid.succeeded() && valid.stdout_bytes.empty()) << valid.stdout_bytes << valid.stderr_bytes;
  auto meta = run({"appstreamcli", "validate", "--no-net", metainfo.string()});
  EXPECT_TRUE(meta.succeeded()) << meta.stdout_bytes << meta.stderr_bytes;
  EXPECT_NE(read_file(metainfo).find("<release version=\"" NOVRA_E2E_OLD "\""), std::string::npos);
  for (const char* size : {"16x16", "32x32", "48x48", "128x128", "256x256", "512x512"}) {
    auto identify = run({"identify", "-format", "%wx%h", (build.folder / "share/icons/hicolor" / size / "apps" /
                                                          (std::string(kAppId) + ".png")).string()});
    EXPECT_EQ(identify.stdout_bytes, size);
  }

  // Put where this user's desktop looks, from a folder whose path needs quoting.
  const fs::path folder = dir_ / "my apps" / build.folder.filename();
  fs::create_directories(folder.parent_path());
  fs::rename(build.folder, folder);
  auto installed = run({(folder / "desktop-entry").string(), "install"});
  ASSERT_TRUE(installed.succeeded()) << installed.stderr_bytes;
  const fs::path user_entry = dir_ / "share/applications" / (std::string(kAppId) + ".desktop");
  const std::string text = read_file(user_entry);
  EXPECT_NE(text.find("\nExec=\"" + (folder / "novra").string() + "\"\n"), std::string::npos) << text;
  auto user_valid = run({"desktop-file-validate", user_entry.string()});
  EXPECT_TRUE(user_valid.succeeded() && user_valid.stdout_bytes.empty()) << user_valid.stdout_bytes;
  EXPECT_TRUE(fs::exists(dir_ / "share/icons/hicolor/256x256/apps" / (std::string(kAppId) + ".png")));
  EXPECT_TRUE(fs::exists(dir_ / "share/icons/hicolor/scalable/apps" / (std::string(kAppId) + ".svg")));
  std::string wm_class_line = text.substr(text.find("\nStartupWMClass=") + 16);
  wm_class_line = wm_class_line.substr(0, wm_class_line.find('\n'));

  // gio starts the entry's program; it outlives gio, so it is ours to reap.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  shell::testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  // Not through pipes: the program it starts would hold them open.
  platform::ProcessSpec gio{.argv = {"gio", "launch", user_entry.string()}, .env = user_env()};
  gio.env.push_back({"DISPLAY", x.display()});
  // In the sanitizer build the window's system libraries keep caches for the
  // life of the process, which the leak check at exit would report.
  gio.env.push_back({"LSAN_OPTIONS", "suppressions=" NOVRA_SOURCE_DIR "/src/startup/tests/lsan_system_libraries.supp"});
  auto launcher = platform::spawn_process(gio, {platform::Stdio::null, platform::Stdio::null, platform::Stdio::inherit});
  ASSERT_TRUE(launcher.has_value()) << launcher.error().text();
  int gio_status = 0;
  ASSERT_EQ(::waitpid(launcher->pid, &gio_status, 0), launcher->pid);
  ASSERT_TRUE(WIFEXITED(gio_status) && WEXITSTATUS(gio_status) == 0) << gio_status;
  std::string window;
  for (int i = 0; i < 2400 && window.empty(); ++i) {
    auto found = novra::testing::run_program({"xdotool", "search", "--onlyvisible", "--name", "^Novra$"});
    window = found.out.substr(0, found.out.find('\n'));
    if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(window.empty()) << "no window came up";
  const auto [instance, klass] = wm_class(window);
  EXPECT_EQ(klass, wm_class_line);
  EXPECT_EQ(instance, wm_class_line);
  fs::create_directories(NOVRA_BINARY_DIR "/tests/package_e2e/screens");
  (void)novra::testing::run_program(
      {"import", "-display", x.display(), "-window", window, NOVRA_BINARY_DIR "/tests/package_e2e/screens/gio_launch.png"});

  auto pid_text = novra::testing::run_program({"xdotool", "getwindowpid", window}).out;
  const pid_t pid = static_cast<pid_t>(std::atoi(pid_text.c_str()));
  ASSERT_GT(pid, 0) << pid_text;
  ::kill(pid, SIGTERM);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  auto removed = run({(folder / "desktop-entry").string(), "remove"});
  EXPECT_TRUE(removed.succeeded()) << removed.stderr_bytes;
  EXPECT_FALSE(fs::exists(user_entry));
  EXPECT_FALSE(fs::exists(dir_ / "share/icons/hicolor/256x256/apps" / (std::string(kAppId) + ".png")));
  EXPECT_FALSE(fs::exists(dir_ / "share/icons/hicolor/scalable/apps" / (std::string(kAppId) + ".svg")));
}

TEST_F(PackageE2E, TheDebianPackageHoldsTheFolderForThePackageManager) {
  NOVRA_REQUIRE_OR_SKIP(novra::testing::program_available("dpkg-deb") && novra::testing::program_available("cpack")
                            ? std::nullopt
                            : std::optional<std::string>("dpkg-deb or cpack is not installed (scripts/setup)"));
  const fs::path out = dir_ / "deb";
  auto made = run({"bash", NOVRA_SOURCE_DIR "/scripts/package", "--build", NOVRA_BINARY_DIR, "--out", out.string(),
                   "--no-build"});
  ASSERT_TRUE(made.succeeded()) << made.stdout_bytes << made.stderr_bytes;
  fs::path deb;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".deb") deb = e.path();
  ASSERT_FALSE(deb.empty()) << made.stdout_bytes;

  auto fields = run({"dpkg-deb", "-f", deb.string(), "Package", "Depends"});
  EXPECT_NE(fields.stdout_bytes.find("Package: novra\n"), std::string::npos) << fields.stdout_bytes;
  EXPECT_NE(fields.stdout_bytes.find("libwebkit2gtk-4.1"), std::string::npos) << fields.stdout_bytes;

  // The same folder, whole, at /opt/novra; beside it what the system's desktop reads.
  const fs::path root = dir_ / "root";
  ASSERT_TRUE(run({"dpkg-deb", "-x", deb.string(), root.string()}).succeeded());
  const fs::path folder = out / ("novra-" + std::string(core::app_version()));
  auto in_deb = listing(root / "opt/novra");
  EXPECT_EQ(in_deb.erase("package-managed"), 1u) << "the mark that leaves updates to the package manager";
  EXPECT_EQ(in_deb, listing(folder));
  EXPECT_EQ(fs::read_symlink(root / "usr/bin/novra"), "/opt/novra/novra");
  for (const std::string& shared : {"applications/" + std::string(kAppId) + ".desktop",
                                   "metainfo/" + std::string(kAppId) + ".metainfo.xml",
                                   "icons/hicolor/256x256/apps/" + std::string(kAppId) + ".png"})
    EXPECT_EQ(read_file(root / "usr/share" / shared), read_file(folder / "share" / shared)) << shared;
}

}  // namespace
}  // namespace novra::app
