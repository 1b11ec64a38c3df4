/*
 * Checks how a package stored on a team server reaches the describe, cook, render and player
 * commands. The fixture signs in to a fake server, and the tests fill it with tar bundles and
 * version listings. A command then picks a version, downloads its bundle into a cache entry named
 * after collection, file and version, and works from the package found there. Request counts show
 * when the network was used, and the cache folder shows what a download left or evicted.
 */
#include "novra-substance/server_source.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "src/substance/command_sources.hpp"
#include "src/substance/tests/substance_fixture.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"

namespace novra::app::substance {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

std::string err(const std::string& code, const std::string& message, bool retryable = false) {
  return "err:" + json{{"code", code}, {"message", message}, {"retryable", retryable}}.dump();
}

// Every test starts signed in, so refusals seen here come from the request or from the server's
// answer, not from a missing session.
class ServerSource : public testing::SubstanceFixture {
 protected:
  ServerSource() {
    app_.opener = &opener_;
    // The session is shared state guarded by its own mutex, so it is set under the lock, which is
    // held until the constructor ends.
    std::lock_guard lock(state_->server_session->mutex);
    state_->server_session->value = ServerSession{server_.base_url(), server_.token()};
  }
  // A stored bundle as tar makes it: the given members, in order.
  std::string bundle(const std::vector<std::pair<std::string, fs::path>>& members) {
    const fs::path src = folder("bundle-src");
    std::vector<std::string> argv = {"tar", "czf", (dir_ / "bundle.tar.gz").string(), "-C", src.string()};
    for (const auto& [name, from] : members) {
      fs::create_directories((src / name).parent_path());
      // The source folder is shared by all calls in a test, and copying readme.txt a second time
      // would throw without overwriting. Files from an earlier call stay out of the archive
      // because tar packs just the names in argv.
      fs::copy_file(from, src / name, fs::copy_options::overwrite_existing);
      argv.push_back(name);
    }
    platform::ProcessSpec spec;
    spec.argv = argv;
    auto r = platform::run_process(spec);
    // ASSERT_TRUE can't be used in a function that returns a value; testing r first keeps a failed
    // start from being dereferenced.
    EXPECT_TRUE(r && r->succeeded());
    return novra::testing::read_file(dir_ / "bundle.tar.gz");
  }
  // The body is sent as given, so a test can list malformed versions or ones that don't match the
  // stored bundles.
  void versions(const std::string& file_id, const std::string& body) {
    server_.put_file("/v1/plugin-files/mat/mats/" + file_id + "/versions", body, "application/json");
  }
  // The first count takes in the version listings too, so they are subtracted: one listing and one
  // download give 2 - 1 = 1. It looks at the oak file alone.
  std::size_t downloads() const { return server_.count("GET", "/v1/plugin-files/mat/mats/oak") - server_.count("GET", "/v1/plugin-files/mat/mats/oak/versions"); }

  novra::testing::FakeTeamServer server_;
  testing::RecordingOpener opener_;
};

TEST_F(ServerSource, TheLatestVersionIsDownloadedOnceIntoItsEntry) {
  novra::testing::write_file(dir_ / "readme.txt", "read me");
  // Version 1 has no package inside, so picking it instead of version 2 would make the describe
  // fail.
  server_.put_plugin_file("mat", "mats", "oak", bundle({{"readme.txt", dir_ / "readme.txt"}}));
  server_.put_plugin_file("mat", "mats", "oak",
                          bundle({{"readme.txt", dir_ / "readme.txt"}, {"maps/Mat.SbSaR", root_ / "Brick.SBSAR"}}));
  // Entries whose v is a string, a fraction or absent are passed over; otherwise "9" or 3.5 would
  // beat 2.
  versions("oak", R"({"versions":[{"v":2},{"v":1},{"v":"9"},{"v":3.5},{"x":4}]})");
  const json target = {{"coll", "mats"}, {"fileId", "oak"}};

  auto d = ok("caps_substance_describe", {{"pluginId", "mat"}, {"target", target}});
  EXPECT_EQ(d["graphs"][0]["url"], "pkg://brick/Brick");
  const fs::path entry = cache() / "mats-oak-v2";
  // The member was maps/Mat.SbSaR: its folder is dropped, its name kept, and the extension matched
  // whatever its case.
  EXPECT_TRUE(fs::is_regular_file(entry / "Mat.SbSaR"));
  EXPECT_TRUE(fs::exists(entry / ".used"));
  for (const auto& e : fs::directory_iterator(cache()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".partial-")) << e.path();
  EXPECT_EQ(downloads(), 1u);

  // The version is named this time and its entry exists already, so the cook reports cached and
  // the download count stays at 1.
  auto cooked = ok("caps_substance_cook", {{"pluginId", "mat"}, {"req", {{"target", {{"coll", "mats"}, {"fileId", "oak"}, {"version", 2}}}}}});
  EXPECT_EQ(cooked["cached"], true);
  EXPECT_EQ(downloads(), 1u) << "a cached version is not fetched again";
}

TEST_F(ServerSource, ADownloadsEvictionSparesTheEntriesOfRunningCooks) {
  // Two old entries of 3 GiB each (sparse), one of them in a running cook's hands.
  auto big = [&](const std::string& name) {
    const fs::path e = cache() / name;
    fs::create_directories(e / "cooks" / "1");
    { std::ofstream((e / "cooks" / "1" / "basecolor.png").string()); }
    // Growing the file sets its size without writing data. The ull suffix matters, as 3 << 30
    // doesn't fit in a 32-bit int.
    fs::resize_file(e / "cooks" / "1" / "basecolor.png", 3ull << 30);
    // The date is set last, because creating the cooks folder inside the entry would renew it.
    fs::last_write_time(e, fs::file_time_type::clock::now() - std::chrono::hours(48));
    return e;
  };
  const fs::path held = big("mats-held-v1");
  const fs::path idle = big("mats-idle-v1");
  // The hold must be taken on the same state the commands use, and it lasts until the test ends.
  novra::substance::SbsEntriesInUse::Hold hold(substance_state(app_)->entries, held);
  server_.put_plugin_file("mat", "mats", "oak", bundle({{"Brick.sbsar", root_ / "Brick.SBSAR"}}));
  versions("oak", R"({"versions":[{"v":1}]})");
  ok("caps_substance_describe", {{"pluginId", "mat"}, {"target", {{"coll", "mats"}, {"fileId", "oak"}}}});
  EXPECT_TRUE(fs::is_regular_file(cache() / "mats-oak-v1" / "Brick.sbsar"));
  // The idle entry has the same size and age as the held one, so its removal shows that the hold
  // alone saved the other.
  EXPECT_FALSE(fs::exists(idle)) << "the download's eviction ran";
  EXPECT_TRUE(fs::is_regular_file(held / "cooks" / "1" / "basecolor.png")) << "a running cook's entry stays";
}

TEST_F(ServerSource, RefusalsAndServerAnswers) {
  novra::testing::write_file(dir_ / "readme.txt", "read me");
  server_.put_plugin_file("mat", "mats", "bare", bundle({{"readme.txt", dir_ / "readme.txt"}}));
  versions("bare", R"({"versions":[{"v":1}]})");
  versions("none", R"({"versions":[]})");
  auto describe = [&](json target) {
    return run("caps_substance_describe", {{"pluginId", "mat"}, {"target", std::move(target)}});
  };
  // Bad versions and ids must be refused locally, so the request count may not move over the next
  // three calls.
  const std::size_t before = server_.requests().size();
  EXPECT_EQ(describe({{"coll", "mats"}, {"fileId", "oak"}, {"version", 0}}), err("invalidArgument", "version must be >= 1"));
  EXPECT_EQ(describe({{"coll", ".."}, {"fileId", "oak"}}), err("invalidArgument", "invalid collection '..'"));
  EXPECT_EQ(describe({{"coll", "mats"}, {"fileId", std::string(201, 'f')}}),
            err("invalidArgument", "invalid fileId '" + std::string(201, 'f') + "'"));
  EXPECT_EQ(server_.requests().size(), before) << "refused before any request";
  // This refusal comes after the download, since the bundle has to be opened to see that it lacks
  // a package. The loop at the end checks that no partial folder remains from it.
  EXPECT_EQ(describe({{"coll", "mats"}, {"fileId", "bare"}}), err("invalidArgument", "server file bare has no .sbsar member"));
  EXPECT_EQ(describe({{"coll", "mats"}, {"fileId", "none"}}), err("notFound", "server file none has no versions"));
  server_.add_fault("GET", "/v1/plugin-files/mat/mats/gone/versions", {404, R"({"error":"no such file"})"});
  EXPECT_EQ(describe({{"coll", "mats"}, {"fileId", "gone"}}), err("notFound", "server file gone not found"));
  // A 404 gets a message naming the file, while a 403 keeps the HTTP status and the step that was
  // refused.
  server_.add_fault("GET", "/v1/plugin-files/mat/mats/shut/versions", {403, R"({"error":"no"})"});
  EXPECT_EQ(describe({{"coll", "mats"}, {"fileId", "shut"}}), err("permissionDenied", "versions: server refused (HTTP 403)"));
  for (const auto& e : fs::directory_iterator(cache()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".partial-")) << e.path();
}

TEST_F(ServerSource, QuickRenderAndPlayerOfAServerFile) {
  server_.put_plugin_file("mat", "mats", "oak", bundle({{"my mat.sbsar", root_ / "Brick.SBSAR"}}));
  versions("oak", R"({"versions":[{"v":1}]})");
  const json args = {{"pluginId", "mat"}, {"coll", "mats"}, {"fileId", "oak"}};
  const std::string rendered = run("caps_substance_render_server_file", args);
  EXPECT_TRUE(rendered.starts_with(R"(ok:{"maps":[{"usage":")")) << rendered.substr(0, 200);
  EXPECT_EQ(run("caps_substance_open_server_file_in_player", args), "ok:null");
  EXPECT_EQ(run("caps_substance_open_server_file_in_player", args), "ok:null");
  ASSERT_EQ(opener_.opened.size(), 2u);
  // The folder is named after collection and file without a version, so opening the same file
  // again lands in the same place. The space in the member's name becomes a dash.
  EXPECT_EQ(opener_.opened[1], temp_root() / "novra-sbs-player" / "mats-oak" / "my-mat.sbsar");
  EXPECT_EQ(fs::directory_iterator(opener_.opened[1].parent_path())->path(), opener_.opened[1])
      << "the second open replaced the first copy";
  EXPECT_EQ(run("caps_substance_open_server_file_in_player", {{"pluginId", "mat"}, {"coll", "a/b"}, {"fileId", "oak"}}),
            err("invalidArgument", "invalid collection 'a/b'"));
  // The ids and session are accepted, so the answer is about the missing program; it presumes the
  // search finds no Designer.
  EXPECT_EQ(run("caps_substance_open_server_file_in_designer", args),
            err("invalidArgument", "Substance 3D Designer not found"));
}

}  // namespace
}  // namespace novra::app::substance
