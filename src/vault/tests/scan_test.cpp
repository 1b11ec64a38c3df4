#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "testing/file_bytes.hpp"
#include "testing/process_io.hpp"
#include "testing/tga_pictures.hpp"
#include "testing/run_program.hpp"
#include "testing/scoped_env.hpp"
#include "novra-core/timefmt.hpp"
#include "novra-core/vault_scope.hpp"
#include "novra-stores/catalog_index.hpp"
#include "novra-vault/asset_file.hpp"
#include "novra-vault/scan_control.hpp"
#include "novra-vault/scan_state.hpp"
#include "novra-vault/scan_task.hpp"
#include "src/vault/tests/vault_fixture.hpp"

namespace novra::app::vault {
namespace {
using namespace ::novra::vault;
namespace fs = std::filesystem;
using novra::testing::read_file;
using novra::testing::write_file;

const char* kConvert = "/usr/bin/convert";
// Scan state lives for the process; the scans use a scope of their own.
const std::string kScope = "scanner";

void make_image(const fs::path& p, const std::string& size, const std::string& fill) {
  fs::create_directories(p.parent_path());
  auto r = novra::testing::run_program({kConvert, "-size", size, fill, p.string()});
  ASSERT_EQ(r.exit_code, 0) << p;
}

void age(const fs::path& p, std::chrono::hours by = std::chrono::hours(1)) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - by);
}

std::string b3sum(const fs::path& p) {
  auto r = novra::testing::run_program({"b3sum", "--no-names", p.string()});
  EXPECT_EQ(r.exit_code, 0);
  return r.out.substr(0, 64);
}

// Bytes this process has passed to write(2) and its kin so far.
std::uint64_t written_bytes() {
  auto writes = novra::testing::process_writes();
  if (!writes) ADD_FAILURE() << "/proc/self/io cannot be read";
  return writes ? writes->wchar : 0;
}

class VaultScan : public testing::VaultFixture {
 protected:
  void SetUp() override { lib_ = folder("lib"); }
  // A test that stopped early must not leave a scan thread using the fixture.
  void TearDown() override {
    for (int i = 0; i < 6000 && running_scan_task_id(*vault().scan_state(kScope)); ++i) {
      (void)vault_scan_set_paused(vault(), kScope, false);  // unpause only, so that the scan can finish; it may end meanwhile
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    vault_scan_cancel_follow_up(vault(), kScope);
  }

  std::string add_root(const fs::path& p) {
    return ok("caps_files_add_root", {{"pluginId", kScope}, {"path", p.string()}})["id"];
  }

  // Every event seen so far, in order.
  std::vector<nlohmann::json> events() {
    for (auto& [name, payload] : sink_.taken()) seen_.push_back(nlohmann::json::parse(payload));
    return seen_;
  }
  std::size_t completes() {
    std::size_t n = 0;
    for (const auto& e : events())
      if (e["type"] == "taskProgress" && e["task"]["label"] == "Scan complete") ++n;
    return n;
  }
  // Waits for the scan threads rather than for a time: the bound only stops a hung scan.
  void wait_completes(std::size_t n) {
    for (int i = 0; i < 6000 && completes() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(completes(), n);
    for (int i = 0; i < 6000 && running_scan_task_id(*vault().scan_state(kScope)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  nlohmann::json scan(nlohmann::json args = nlohmann::json::object()) {
    args["pluginId"] = kScope;
    return ok("caps_files_scan", args);
  }
  void scan_and_wait(nlohmann::json args = nlohmann::json::object()) {
    std::size_t before = completes();
    scan(std::move(args));
    wait_completes(before + 1);
  }
  std::map<std::string, stores::IndexEntry> index(const std::string& root_id) {
    auto s = store(kScope);
    std::lock_guard lock(s->mutex);
    std::map<std::string, stores::IndexEntry> out;
    for (const auto& e : stores::read_index_entries(s->value, root_id)) out.emplace(e.relPath, e);
    return out;
  }
  std::vector<std::string> paths(const std::map<std::string, stores::IndexEntry>& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
  }

  std::size_t store_changed_events() {
    std::size_t n = 0;
    for (const auto& e : events())
      if (e["type"] == "storeChanged") ++n;
    return n;
  }
  // The index file's inode and modification time: an atomic write replaces
  // the file, so both change with any write.
  std::pair<ino_t, std::int64_t> index_file_stamp(const std::string& root_id) {
    auto s = store(kScope);
    std::optional<fs::path> path;
    {
      std::lock_guard lock(s->mutex);
      path = stores::index_file_path(s->value, root_id);
    }
    struct stat info {};
    EXPECT_TRUE(path && ::stat(path->c_str(), &info) == 0);
    return {info.st_ino, static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
  }

  fs::path lib_;
  std::vector<nlohmann::json> seen_;
};

// An event sink that runs a hook on the scan thread for each event it gets.
struct HookedSink final : shell::EventSink {
  std::function<void(const nlohmann::json&)> hook;
  void emit(std::string_view, std::string payload) override { hook(nlohmann::json::parse(payload)); }
  void emit_to(std::span<const std::string>, std::string_view name, std::string payload) override {
    emit(name, std::move(payload));
  }
  void post_to_main(std::function<void()> work) override { work(); }
};

TEST_F(VaultScan, IndexesARealTree) {
  make_image(lib_ / "img" / "hero.png", "40x20", "xc:red");
  make_image(lib_ / "Wood" / "Floor_Normal.png", "600x300", "gradient:blue-white");
  make_image(lib_ / "photo.jpg", "64x48", "plasma:");
  write_file(lib_ / "models" / "quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n");
  write_file(lib_ / "models" / "tri.stl",
             "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid t\n");
  write_file(lib_ / "models" / "scene.gltf",
             R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":12,"uri":"scene.bin"}],
                 "bufferViews":[{"buffer":0,"byteLength":12}],
                 "accessors":[{"bufferView":0,"componentType":5123,"count":6,"type":"SCALAR"}],
                 "meshes":[{"primitives":[{"attributes":{},"indices":0}]}]})");
  write_file(lib_ / "models" / "broken.stl", "neither binary nor ascii");
  write_file(lib_ / "models" / "huge.stl", "");
  fs::resize_file(lib_ / "models" / "huge.stl", 70'000'000);  // sparse: above the statistics limit
  write_file(lib_ / "bad.png", "this is not a png");
  make_image(lib_ / ".git" / "inside.png", "4x4", "xc:red");
  make_image(lib_ / "~$lock.png", "4x4", "xc:red");
  write_file(lib_ / "notes.txt", "x");
  write_file(lib_ / "noext", "x");
  make_image(lib_ / "cloud" / "remote.png", "8x8", "xc:green");
  for (const auto& e : fs::recursive_directory_iterator(lib_)) age(e.path());
  fs::create_symlink(lib_ / "img" / "hero.png", lib_ / "link.png");
  make_image(lib_ / "recent.png", "4x4", "xc:red");
  novra::testing::ScopedEnv placeholder("NOVRA_VAULT_FAKE_PLACEHOLDER", "/cloud/");
  std::string root_id = add_root(lib_);
  events();

  nlohmann::json started = scan();
  EXPECT_EQ(started["kind"], "artistVaultScan");
  EXPECT_EQ(started["label"], "Scanning…");
  EXPECT_EQ(started["state"], "running");
  EXPECT_FALSE(started.contains("fraction"));
  wait_completes(1);

  auto entries = index(root_id);
  EXPECT_EQ(paths(entries), (std::vector<std::string>{"Wood/Floor_Normal.png", "bad.png", "cloud/remote.png",
                                                      "img/hero.png", "models/broken.stl", "models/huge.stl", "models/quad.obj",
                                                      "models/scene.gltf", "models/tri.stl", "photo.jpg"}));
  const fs::path thumbs = lib_ / ".artistvault" / "thumbs";

  const auto& hero = entries["img/hero.png"];
  EXPECT_EQ(hero.id, "blake3:" + b3sum(lib_ / "img" / "hero.png"));
  EXPECT_EQ(hero.kind, core::AssetKind::image);
  EXPECT_EQ(hero.ext, "png");
  EXPECT_EQ(hero.width, 40u);
  EXPECT_EQ(hero.height, 20u);
  EXPECT_EQ(hero.sizeBytes, fs::file_size(lib_ / "img" / "hero.png"));
  EXPECT_EQ(hero.hydration, core::Hydration::hydrated);
  EXPECT_EQ(hero.thumbState, core::ThumbState::ready);
  ASSERT_TRUE(hero.thumbRel);
  EXPECT_TRUE(fs::is_regular_file(thumbs / *hero.thumbRel));
  EXPECT_EQ(hero.hashedAtMs, hero.indexedAtMs);
  EXPECT_FALSE(hero.channelRole);
  EXPECT_FALSE(hero.error);

  const auto& normal = entries["Wood/Floor_Normal.png"];
  EXPECT_EQ(normal.kind, core::AssetKind::texture);
  EXPECT_EQ(normal.channelRole, "normal");
  EXPECT_EQ(normal.materialKey, "wood/floor");
  ASSERT_TRUE(normal.thumbRel);
  auto dims = novra::testing::run_program({"identify", "-format", "%w %h", (thumbs / *normal.thumbRel).string()});
  EXPECT_EQ(dims.out, "512 256");

  EXPECT_EQ(entries["photo.jpg"].width, 64u);
  EXPECT_EQ(entries["photo.jpg"].thumbState, core::ThumbState::ready);

  const auto& quad = entries["models/quad.obj"];
  EXPECT_EQ(quad.kind, core::AssetKind::model);
  EXPECT_EQ(quad.triCount, 2u);
  EXPECT_EQ(quad.thumbState, core::ThumbState::pending);
  EXPECT_FALSE(quad.thumbRel);
  EXPECT_EQ(entries["models/tri.stl"].triCount, 1u);
  EXPECT_EQ(entries["models/scene.gltf"].triCount, 2u);
  EXPECT_EQ(entries["models/scene.gltf"].meshCount, 1u);
  const auto& broken = entries["models/broken.stl"];
  EXPECT_FALSE(broken.triCount);
  ASSERT_TRUE(broken.error);
  EXPECT_TRUE(broken.error->starts_with("stats: model_stats: ")) << *broken.error;
  const auto& huge = entries["models/huge.stl"];
  EXPECT_EQ(huge.sizeBytes, 70'000'000u);
  EXPECT_TRUE(huge.id.starts_with("blake3:"));
  EXPECT_FALSE(huge.triCount);
  EXPECT_FALSE(huge.error);

  const auto& bad = entries["bad.png"];
  EXPECT_EQ(bad.thumbState, core::ThumbState::failed);
  ASSERT_TRUE(bad.error);
  EXPECT_TRUE(bad.error->starts_with("thumb: ")) << *bad.error;
  EXPECT_TRUE(bad.id.starts_with("blake3:"));

  const auto& remote = entries["cloud/remote.png"];
  EXPECT_EQ(remote.hydration, core::Hydration::placeholder);
  EXPECT_TRUE(remote.id.starts_with("pv1:")) << remote.id;
  EXPECT_EQ(remote.thumbState, core::ThumbState::cloudOnly);
  EXPECT_FALSE(remote.hashedAtMs);
  EXPECT_FALSE(remote.width);
  ASSERT_TRUE(remote.fileIdHint);
  EXPECT_TRUE(remote.fileIdHint->starts_with("ctime:"));
  EXPECT_TRUE(remote.fileIdHint->ends_with("/sz:" + std::to_string(fs::file_size(lib_ / "cloud" / "remote.png"))));

  // The events: a start, progress per entry with the root's name, the store
  // change of the final write and the completion last.
  auto all = events();
  std::vector<std::string> labels;
  for (const auto& e : all)
    if (e["type"] == "taskProgress") {
      EXPECT_EQ(e["task"]["id"], started["id"]);
      labels.push_back(e["task"]["label"]);
    }
  ASSERT_GE(labels.size(), 3u);
  EXPECT_EQ(labels.front(), "Scanning…");
  EXPECT_EQ(labels[1], "Scanning lib — 1/11");  // the link is no candidate; the recent file is
  EXPECT_EQ(labels.back(), "Scan complete");
  EXPECT_EQ(all.back()["task"]["state"], "done");
  EXPECT_EQ(all.back()["task"]["fraction"], 1.0);
  EXPECT_EQ(all[all.size() - 2]["type"], "storeChanged");

  nlohmann::json status = ok("caps_files_status", {{"pluginId", kScope}});
  EXPECT_EQ(status["totalAssets"], 10);
  EXPECT_GT(status["lastScanMs"].get<std::int64_t>(), 0);
  EXPECT_FALSE(status.contains("activeScanTaskId"));

  // The index file the scan wrote is read straight into the store's records,
  // which hold what it holds and are written back to the same bytes.
  stores::CatalogStore fresh;
  {
    auto s = store(kScope);
    std::lock_guard lock(s->mutex);
    fresh.dir = s->value.dir;
    fresh.roots = s->value.roots;
  }
  auto file = stores::index_file_path(fresh, root_id);
  ASSERT_TRUE(file);
  const std::string written = novra::testing::read_file(*file);
  auto direct = stores::read_index_table_text(written);
  ASSERT_TRUE(direct);
  const stores::IndexTable& read = stores::read_index_entries(fresh, root_id);
  EXPECT_EQ(read.entries(), direct->entries());
  std::map<std::string, stores::IndexEntry> by_path;
  for (const auto& e : read) by_path.emplace(e.relPath, e);
  EXPECT_EQ(by_path, entries);
  ASSERT_TRUE(stores::write_index_entries(fresh, root_id, read.entries()));
  EXPECT_EQ(novra::testing::read_file(*file), written);
}

TEST_F(VaultScan, RescansReuseUnchangedEntriesAndFinishThumbnails) {
  make_image(lib_ / "a.png", "10x10", "xc:red");
  make_image(lib_ / "b.tga", "10x10", "xc:blue");
  make_image(lib_ / "cloud" / "c.png", "10x10", "xc:blue");
  for (const auto& e : fs::recursive_directory_iterator(lib_)) age(e.path());
  std::string root_id = add_root(lib_);
  {
    novra::testing::ScopedEnv placeholder("NOVRA_VAULT_FAKE_PLACEHOLDER", "/cloud/");
    scan_and_wait({{"mode", "indexOnly"}});
  }
  auto first = index(root_id);
  EXPECT_EQ(first["a.png"].thumbState, core::ThumbState::pending);
  EXPECT_FALSE(first["a.png"].thumbRel);
  EXPECT_EQ(first["b.tga"].kind, core::AssetKind::texture);
  EXPECT_EQ(first["cloud/c.png"].hydration, core::Hydration::placeholder);

  // Same size and time: the bytes are not read again, and the former
  // placeholder stays one although it is no longer marked.
  std::string bytes = read_file(lib_ / "a.png");
  auto when = fs::last_write_time(lib_ / "a.png");
  std::string changed = bytes;
  changed[changed.size() - 1] ^= 0x55;
  write_file(lib_ / "a.png", changed);
  fs::last_write_time(lib_ / "a.png", when);

  scan_and_wait({{"mode", "IndexOnly"}});  // any other mode is a normal scan
  auto second = index(root_id);
  EXPECT_EQ(second["a.png"].id, first["a.png"].id);
  EXPECT_EQ(second["a.png"].indexedAtMs, first["a.png"].indexedAtMs);
  EXPECT_EQ(second["a.png"].thumbState, core::ThumbState::ready);
  EXPECT_TRUE(second["a.png"].thumbRel);
  EXPECT_EQ(second["cloud/c.png"], first["cloud/c.png"]);

  scan_and_wait({{"action", "start"}});
  EXPECT_EQ(index(root_id), second);

  // A new time makes a fresh entry.
  age(lib_ / "a.png", std::chrono::hours(2));
  scan_and_wait({{"action", "stop"}});
  auto third = index(root_id);
  EXPECT_EQ(third["a.png"].id, "blake3:" + b3sum(lib_ / "a.png"));
  EXPECT_NE(third["a.png"].id, first["a.png"].id);
}

TEST_F(VaultScan, RecentlyChangedFilesWaitForALaterScan) {
  make_image(lib_ / "old.png", "10x10", "xc:red");
  age(lib_ / "old.png");
  std::string root_id = add_root(lib_);
  scan_and_wait();
  auto before = index(root_id).at("old.png");
  make_image(lib_ / "old.png", "12x12", "xc:red");  // rewritten just now
  make_image(lib_ / "new.png", "10x10", "xc:red");
  scan_and_wait();
  auto after = index(root_id);
  EXPECT_EQ(paths(after), std::vector<std::string>{"old.png"});
  EXPECT_EQ(after.at("old.png"), before);
}

// A file held back because it changed just before a scan is listed by one
// follow-up scan once its window has passed, without any other trigger.
TEST_F(VaultScan, AHeldBackFileIsListedByAFollowUpScan) {
  std::string root_id = add_root(lib_);
  make_image(lib_ / "late.png", "10x10", "xc:red");
  // Its window ends a second or so after the scan.
  fs::last_write_time(lib_ / "late.png", fs::file_time_type::clock::now() - std::chrono::milliseconds(9'000));
  scan_and_wait();
  EXPECT_TRUE(index(root_id).empty());
  wait_completes(2);
  EXPECT_EQ(paths(index(root_id)), std::vector<std::string>{"late.png"});
}

// Names that are not NFC UTF-8 on disk are listed under their normalised
// relPath, and every read of the asset still reaches the file that was scanned.
TEST_F(VaultScan, AssetsWithNamesThatAreNotNfcResolveToTheirFiles) {
  const std::string nfd = "cafe\xcc\x81.png", latin1 = "\xe9t\xe9.png";
  make_image(lib_ / nfd, "6x6", "xc:red");
  make_image(lib_ / "d\xe9j\xe0" / latin1, "7x7", "xc:blue");
  for (const auto& e : fs::recursive_directory_iterator(lib_)) age(e.path());
  std::string root_id = add_root(lib_);
  scan_and_wait();
  const auto entries = index(root_id);
  ASSERT_EQ(paths(entries), (std::vector<std::string>{"caf\xc3\xa9.png", "d\xef\xbf\xbdj\xef\xbf\xbd/\xef\xbf\xbdt\xef\xbf\xbd.png"}));
  const fs::path files[] = {lib_ / nfd, lib_ / "d\xe9j\xe0" / latin1};
  std::size_t i = 0;
  for (const auto& [rel, entry] : entries) {
    const fs::path& file = files[i++];
    SCOPED_TRACE(rel);
    EXPECT_EQ(entry.id, "blake3:" + b3sum(file));
    auto oracle = novra::testing::run_program({"base64", "-w0", file.string()});
    EXPECT_EQ(run("caps_files_read_file", {{"pluginId", kScope}, {"id", entry.id}}), "ok:\"" + oracle.out + "\"");
    auto resolved = vault_local_asset_file(vault(), kScope, entry.id);
    ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
    EXPECT_EQ(*resolved, file);
  }
  // A UTF-8 name is answered as the file system holds it.
  const auto first = entries.begin()->second.id;
  EXPECT_EQ(ok("caps_files_file_path", {{"pluginId", kScope}, {"id", first}})["path"], (lib_ / nfd).string());
}

TEST_F(VaultScan, MovedPlaceholderKeepsItsId) {
  make_image(lib_ / "cloud" / "remote.png", "10x10", "xc:red");
  age(lib_ / "cloud" / "remote.png");
  novra::testing::ScopedEnv placeholder("NOVRA_VAULT_FAKE_PLACEHOLDER", "/cloud/");
  std::string root_id = add_root(lib_);
  scan_and_wait();
  auto before = index(root_id).at("cloud/remote.png");
  ASSERT_TRUE(before.fileIdHint);
  fs::create_directories(lib_ / "cloud" / "moved");
  fs::rename(lib_ / "cloud" / "remote.png", lib_ / "cloud" / "moved" / "Renamed.png");
  scan_and_wait();
  auto after = index(root_id);
  EXPECT_EQ(paths(after), std::vector<std::string>{"cloud/moved/Renamed.png"});
  EXPECT_EQ(after.begin()->second.id, before.id);
  EXPECT_NE(before.id, core::vault_path_id("cloud/moved/Renamed.png", before.sizeBytes));
}

TEST_F(VaultScan, RootSelectionMissingAndHiddenRoots) {
  fs::path other = folder("other"), hidden = folder(".hidden");
  make_image(lib_ / "a.png", "4x4", "xc:red");
  make_image(other / "b.png", "4x4", "xc:red");
  make_image(hidden / "c.png", "4x4", "xc:red");
  for (const fs::path& p : {lib_ / "a.png", other / "b.png", hidden / "c.png"}) age(p);
  std::string lib_id = add_root(lib_), other_id = add_root(other), hidden_id = add_root(hidden);

  scan_and_wait({{"rootId", other_id}});
  EXPECT_TRUE(index(lib_id).empty());
  EXPECT_EQ(paths(index(other_id)), std::vector<std::string>{"b.png"});

  scan_and_wait({{"rootId", "no-such-root"}});
  EXPECT_EQ(paths(index(other_id)), std::vector<std::string>{"b.png"});

  fs::remove_all(other);
  scan_and_wait();
  EXPECT_EQ(paths(index(lib_id)), std::vector<std::string>{"a.png"});
  EXPECT_TRUE(index(other_id).empty());
  EXPECT_TRUE(index(hidden_id).empty());
  EXPECT_TRUE(fs::exists(stores::artistvault_dir() / "scopes" / kScope / "index" / (other_id + ".json")));
}

TEST_F(VaultScan, QueuedRequestsCauseOneFollowUpScan) {
  EXPECT_EQ(run("caps_files_scan", {{"pluginId", kScope}, {"action", "pause"}}),
            R"(err:{"code":"invalidState","message":"no scan is running"})");
  EXPECT_EQ(run("caps_files_scan", {{"pluginId", kScope}, {"action", "resume"}}),
            R"(err:{"code":"invalidState","message":"no scan is running"})");
  make_image(lib_ / "a.png", "4x4", "xc:red");
  age(lib_ / "a.png");
  std::string root_id = add_root(lib_);
  events();
  nlohmann::json first;
  {
    // The scan thread waits for the store before it reads the roots.
    auto s = store(kScope);
    std::lock_guard lock(s->mutex);
    first = scan();
    for (const nlohmann::json& args : std::vector<nlohmann::json>{{{"rootId", root_id}}, {{"mode", "indexOnly"}}, {}}) {
      nlohmann::json queued = scan(args);
      EXPECT_EQ(queued["id"], first["id"]);
      EXPECT_EQ(queued["label"], "Scan queued");
      EXPECT_FALSE(queued.contains("fraction"));
    }
    nlohmann::json paused = scan({{"action", "pause"}});
    EXPECT_EQ(paused["label"], "Scan paused");
    EXPECT_EQ(paused["id"], first["id"]);
    EXPECT_EQ(scan({{"action", "pause"}})["label"], "Scan paused");
  }
  // While paused nothing is indexed; resuming lets the scan go on.
  EXPECT_EQ(scan({{"action", "resume"}})["label"], "Scanning…");
  wait_completes(2);
  std::vector<std::string> starts, completes_ids;
  for (const auto& e : events()) {
    if (e["type"] != "taskProgress") continue;
    if (e["task"]["label"] == "Scanning…") starts.push_back(e["task"]["id"]);
    if (e["task"]["label"] == "Scan complete") completes_ids.push_back(e["task"]["id"]);
  }
  ASSERT_EQ(starts.size(), 2u);  // the pause and resume answers send no event
  EXPECT_EQ(starts[0], first["id"]);
  EXPECT_NE(starts[1], starts[0]);
  EXPECT_EQ(completes_ids, starts);
  EXPECT_TRUE(vault().scan_state(kScope)->pending.empty());
  auto entries = index(root_id);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->second.thumbState, core::ThumbState::ready);  // the follow-up is a full scan
}

TEST_F(VaultScan, LargeRootIsWrittenInBatches) {
  for (int i = 0; i < 450; ++i) write_file(lib_ / "m" / ("f" + std::to_string(i) + ".obj"), "v 0 0 0\n");
  for (const auto& e : fs::recursive_directory_iterator(lib_)) age(e.path());
  std::string root_id = add_root(lib_);
  events();
  scan_and_wait({{"mode", "indexOnly"}});
  std::size_t changes = 0;
  std::vector<int> counts;  // n of each "Scanning lib — n/450", in arrival order
  for (const auto& e : events()) {
    if (e["type"] == "storeChanged") ++changes;
    const std::string prefix = "Scanning lib — ";
    if (e["type"] == "taskProgress" && e["task"]["label"].get<std::string>().starts_with(prefix))
      counts.push_back(std::stoi(e["task"]["label"].get<std::string>().substr(prefix.size())));
  }
  EXPECT_GE(changes, 4u);  // entries 200 and 400, the end of the root, the end of the scan
  EXPECT_EQ(index(root_id).size(), 450u);
  // The files are read by several threads, yet progress comes in walk order.
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.front(), 1);
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()) &&
              std::adjacent_find(counts.begin(), counts.end()) == counts.end());
  for (int i : {0, 199, 200, 255, 256, 257, 449}) {
    const std::string rel = "m/f" + std::to_string(i) + ".obj";
    EXPECT_EQ(index(root_id).at(rel).id, "blake3:" + b3sum(lib_ / rel)) << rel;
  }
}

// A rescan of files that did not change reads none of them, leaves the index
// file alone and announces nothing, though the scan still completes.
TEST_F(VaultScan, AnUnchangedRescanWritesNothingAndAnnouncesNothing) {
  make_image(lib_ / "a.png", "10x10", "xc:red");
  write_file(lib_ / "m" / "b.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  write_file(lib_ / "m" / "c.obj", "v 0 0 0\n");
  for (const auto& e : fs::recursive_directory_iterator(lib_)) age(e.path());
  std::string root_id = add_root(lib_);
  scan_and_wait();
  auto first = index(root_id);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first["a.png"].thumbState, core::ThumbState::ready);
  struct stat info {};
  ASSERT_EQ(::stat((lib_ / "m" / "b.obj").c_str(), &info), 0);
  EXPECT_EQ(first["m/b.obj"].inode, std::optional<std::uint64_t>(info.st_ino));
  auto stamp = index_file_stamp(root_id);
  events();

  for (int round = 0; round < 2; ++round) {
    std::size_t before = store_changed_events();
    const std::uint64_t written = written_bytes();
    scan_and_wait();
    EXPECT_EQ(written_bytes(), written) << round;
    EXPECT_EQ(store_changed_events(), before) << round;
    EXPECT_EQ(index_file_stamp(root_id), stamp) << round;
    EXPECT_EQ(index(root_id), first) << round;
  }
  EXPECT_EQ(events().back()["task"]["label"], "Scan complete");
}

// Any change of size, time or inode makes the file read again; a file that
// is gone leaves the index. Each such rescan writes once and announces once.
TEST_F(VaultScan, AChangedFileIsReadAgain) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    bool removed = false;
  };
  add_root(lib_);  // a root scanned again each time, unchanged
  const std::vector<Case> cases = {
      {"size", [](const fs::path& p) { write_file(p, "v 0 0 0\nv 1 1 1\n"); age(p); }},
      {"time",
       [](const fs::path& p) {
         write_file(p, "v 9 9 9\n");
         age(p, std::chrono::hours(3));
       }},
      {"inode",
       [](const fs::path& p) {
         auto when = fs::last_write_time(p);
         fs::path next = p.parent_path() / "next.tmp";
         write_file(next, "v 7 7 7\n");  // same size as before
         fs::last_write_time(next, when);
         fs::rename(next, p);
       }},
      {"removed", [](const fs::path& p) { fs::remove(p); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = folder(std::string("changed-") + c.name);
    write_file(root / "x.obj", "v 0 0 0\n");
    write_file(root / "y.obj", "v 1 0 0\n");
    age(root / "x.obj");
    age(root / "y.obj");
    std::string root_id = add_root(root);
    scan_and_wait({{"mode", "indexOnly"}});
    auto before = index(root_id);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(before["x.obj"].id, "blake3:" + b3sum(root / "x.obj"));

    c.change(root / "x.obj");
    auto stamp = index_file_stamp(root_id);
    events();
    std::size_t changes = store_changed_events();
    scan_and_wait({{"mode", "indexOnly"}});
    EXPECT_EQ(store_changed_events(), changes + 1);
    EXPECT_NE(index_file_stamp(root_id), stamp);
    auto after = index(root_id);
    EXPECT_EQ(after["y.obj"], before["y.obj"]);
    if (c.removed) {
      EXPECT_EQ(paths(after), std::vector<std::string>{"y.obj"});
    } else {
      EXPECT_EQ(after["x.obj"].id, "blake3:" + b3sum(root / "x.obj"));
      EXPECT_NE(after["x.obj"].id, before["x.obj"].id);
      EXPECT_NE(after["x.obj"].hashedAtMs, before["x.obj"].hashedAtMs);
    }
      }
}

// A rescan stopped part way keeps what it finished: the next one reads only
// the files the stopped one did not reach.
TEST_F(VaultScan, AStoppedRescanResumesWhereItStopped) {
  constexpr int kFiles = 6;
  for (int i = 0; i < kFiles; ++i) write_file(lib_ / ("f" + std::to_string(i) + ".obj"), "v 0 0 " + std::to_string(i) + "\n");
  for (const auto& e : fs::recursive_directory_iterator(lib_)) age(e.path());
  std::string root_id = add_root(lib_);
  scan_and_wait({{"mode", "indexOnly"}});
  auto first = index(root_id);
  ASSERT_EQ(first.size(), static_cast<std::size_t>(kFiles));
  for (const auto& [rel, e] : first) {
    write_file(lib_ / rel, "v 1 1 " + rel + "\n");
    age(lib_ / rel, std::chrono::hours(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the stopped scan starts at another millisecond

  // The scan pauses itself after its first file (the first progress event
  // comes with it), and is stopped while it waits.
  auto state = vault().scan_state(kScope);
  RunningScan running;
  running.task_id = "stopped-scan";
  {
    std::lock_guard lock(state->running_mutex);
    state->running = running;
  }
  std::atomic<bool> paused{false};
  HookedSink hooked;
  hooked.hook = [&](const nlohmann::json& e) {
    if (e["type"] == "taskProgress" && e["task"]["label"].get<std::string>().starts_with("Scanning lib")) {
      running.paused->store(true);
      paused.store(true);
    }
  };
  VaultService hooked_vault(VaultDeps{.scopes = state_->shared->vault,
                                     .events = std::make_shared<VaultEventsToPages>(&hooked),
                                     .runtime = tasks_.get()->runtime()});
  platform::AbortSource stop;
  ScanJob job{&hooked_vault, kScope, std::nullopt, true,
              ScanProgress{"stopped-scan", "Scanning…", std::nullopt, ScanPhase::running, std::nullopt},
              running, state, stop.signal()};
  std::jthread scan_thread([job = std::move(job)]() mutable { vault_scan_task(std::move(job)); });
  for (int i = 0; i < 6000 && !paused.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(paused.load());
  stop.abort();
  scan_thread.join();
  EXPECT_FALSE(running_scan_task_id(*state));

  auto stopped = index(root_id);
  ASSERT_EQ(stopped.size(), static_cast<std::size_t>(kFiles));
  std::vector<std::string> done;
  for (const auto& [rel, e] : stopped)
    if (e != first.at(rel)) done.push_back(rel);
  ASSERT_EQ(done.size(), 1u);  // the one file it finished, saved when it stopped
  const stores::IndexEntry finished = stopped.at(done[0]);
  EXPECT_EQ(finished.id, "blake3:" + b3sum(lib_ / done[0]));

  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  scan_and_wait({{"mode", "indexOnly"}});
  auto resumed = index(root_id);
  ASSERT_EQ(resumed.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(resumed.at(done[0]), finished);  // not read again: same hash time
  for (const auto& [rel, e] : resumed) {
    EXPECT_EQ(e.id, "blake3:" + b3sum(lib_ / rel)) << rel;
    if (rel != done[0]) {
      EXPECT_NE(e.hashedAtMs, finished.hashedAtMs) << rel;
    }
  }
}


// The files that the kernel reports opened in one folder (not below it),
// each with the number of times, from when it starts watching. Closes are
// watched too: the kernel folds an event into the one before it when the two
// are the same, so a second open right after the first would otherwise go
// uncounted.
class OpenCounter {
 public:
  explicit OpenCounter(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
  }
  ~OpenCounter() { ::close(fd_); }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  std::map<std::string, int> opened() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        if (ev->len > 0 && (ev->mask & (IN_OPEN | IN_ISDIR)) == IN_OPEN) ++counts_[ev->name];
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    return counts_;
  }

 private:
  int fd_;
  std::map<std::string, int> counts_;
};

// A first scan opens each file once: the hash, the model statistics, the
// sniff and the thumbnail all come from one read of it.
TEST_F(VaultScan, AFirstScanOpensEachFileOnce) {
  const fs::path dir = lib_ / "all";
  make_image(dir / "a.png", "300x200", "plasma:");
  make_image(dir / "b.jpg", "640x480", "plasma:");
  make_image(dir / "c.tga", "32x16", "gradient:red-blue");
  make_image(dir / "d.exr", "40x30", "gradient:white-black");
  make_image(dir / "e.hdr", "20x10", "gradient:white-black");
  make_image(dir / "f.psd", "24x24", "xc:green");
  write_file(dir / "g.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20"><rect width="30" height="20" fill="red"/></svg>)");
  write_file(dir / "h.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n");
  write_file(dir / "i.stl",
             "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid t\n");
  write_file(dir / "j.gltf", R"({"asset":{"version":"2.0"},"meshes":[{"primitives":[{"attributes":{}}]}]})");
  write_file(dir / "k.txt", "notes");  // no asset: neither listed nor opened
  write_file(dir / "l.png", "not a picture");
  for (const auto& e : fs::recursive_directory_iterator(lib_)) age(e.path());
  std::string root_id = add_root(lib_);
  OpenCounter counter(dir);
  scan_and_wait();
  const std::map<std::string, int> opened = counter.opened();

  auto entries = index(root_id);
  ASSERT_EQ(entries.size(), 11u);
  std::map<std::string, int> expected;
  for (const auto& [rel, e] : entries) {
    expected[fs::path(rel).filename().string()] = 1;
    EXPECT_EQ(e.id, "blake3:" + b3sum(lib_ / rel)) << rel;
  }
  EXPECT_EQ(opened, expected);
  // What came from the one read is what the readers give on their own.
  for (const char* name : {"a.png", "b.jpg", "c.tga", "d.exr", "e.hdr", "f.psd", "g.svg"}) {
    const auto& e = entries.at(std::string("all/") + name);
    EXPECT_EQ(e.thumbState, core::ThumbState::ready) << name << ": " << e.error.value_or("");
    EXPECT_GT(e.width.value_or(0), 0u) << name;
  }
  EXPECT_EQ(entries.at("all/a.png").width, 300u);
  EXPECT_EQ(entries.at("all/b.jpg").height, 480u);
  EXPECT_EQ(entries.at("all/d.exr").width, 40u);
  EXPECT_EQ(entries.at("all/g.svg").width, 30u);
  EXPECT_EQ(entries.at("all/h.obj").triCount, 1u);
  EXPECT_EQ(entries.at("all/i.stl").triCount, 1u);
  EXPECT_EQ(entries.at("all/j.gltf").meshCount, 1u);
  EXPECT_EQ(entries.at("all/l.png").thumbState, core::ThumbState::failed);
}

// The bytes of the regular files below a folder.
std::uintmax_t bytes_below(const fs::path& dir) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

// A first scan writes what it stores, once: the index file, which its batches
// stream as they fill, and each thumbnail. The batches still announce
// themselves, and nothing is left beside the index.
TEST_F(VaultScan, AFirstScanWritesWhatItStoresOnce) {
  constexpr int kFiles = 1200;
  struct Case {
    const char* name;
    bool thumbnails;
  } cases[] = {{"index only", false}, {"with thumbnails", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = folder(std::string("first-") + (c.thumbnails ? "thumbs" : "index"));
    if (c.thumbnails) {
      novra::testing::write_tga_pictures(dir, kFiles, 200);
    } else {
      for (int i = 0; i < kFiles; ++i)
        write_file(dir / ("d" + std::to_string(i / 200)) / ("f" + std::to_string(i) + ".obj"),
                   "v 0 0 " + std::to_string(i) + "\n");
    }
    for (const auto& e : fs::recursive_directory_iterator(dir)) age(e.path());
    std::string root_id = add_root(dir);
    events();
    // The scope's pool: the library root's, or the data folder's without one.
    auto pool_bytes = [&] {
      auto s = store(kScope);
      std::lock_guard lock(s->mutex);
      const stores::VaultRoot* library = stores::find_library_root(s->value.roots);
      return bytes_below(library ? fs::path(library->path) / ".artistvault" / "thumbs"
                                 : stores::artistvault_dir() / "thumbs-local");
    };
    const std::uintmax_t pool_before = pool_bytes();
    const std::size_t changes = store_changed_events();
    const std::uint64_t before = written_bytes();
    if (c.thumbnails)
      scan_and_wait({{"rootId", root_id}});
    else
      scan_and_wait({{"rootId", root_id}, {"mode", "indexOnly"}});
    const std::uint64_t wrote = written_bytes() - before;
    EXPECT_GE(store_changed_events(), changes + 6);
    auto entries = index(root_id);
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kFiles));
    for (const auto& [rel, e] : entries)
      ASSERT_EQ(e.thumbState, c.thumbnails ? core::ThumbState::ready : core::ThumbState::pending) << rel;

    fs::path index_file;
    {
      auto s = store(kScope);
      std::lock_guard lock(s->mutex);
      index_file = *stores::index_file_path(s->value, root_id);
    }
    const std::uintmax_t stored = fs::file_size(index_file) + pool_bytes() - pool_before;
    EXPECT_GE(wrote, stored);
    EXPECT_LE(wrote, stored + stored / 50) << "stored " << stored;
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(index_file.parent_path()))
      if (e.path().filename().native().starts_with(index_file.filename().native()) && e.path() != index_file)
        beside.push_back(e.path().filename());
    EXPECT_TRUE(beside.empty()) << beside.front();
    EXPECT_FALSE(fs::exists(fs::path(index_file).replace_extension(".journal")));
  }
}

// A program killed part way through a first scan loses only memory: a store
// opened on the same folder afterwards, as the next start of the program
// would, reads every entry of the batches written so far.
TEST_F(VaultScan, AScanKilledMidwayKeepsAReadableIndex) {
  constexpr int kFiles = 700;
  for (int i = 0; i < kFiles; ++i) write_file(lib_ / ("f" + std::to_string(i) + ".obj"), "v 0 1 " + std::to_string(i) + "\n");
  for (const auto& e : fs::recursive_directory_iterator(lib_)) age(e.path());
  std::string root_id = add_root(lib_);

  // The scan pauses itself at its second batch and is looked at from outside
  // while it waits.
  auto state = vault().scan_state(kScope);
  RunningScan running;
  running.task_id = "killed-scan";
  {
    std::lock_guard lock(state->running_mutex);
    state->running = running;
  }
  std::atomic<int> batches{0};
  std::atomic<bool> paused{false};
  HookedSink hooked;
  hooked.hook = [&](const nlohmann::json& e) {
    if (e["type"] == "storeChanged" && ++batches == 2) {
      running.paused->store(true);
      paused.store(true);
    }
  };
  VaultService hooked_vault(VaultDeps{.scopes = state_->shared->vault,
                                     .events = std::make_shared<VaultEventsToPages>(&hooked),
                                     .runtime = tasks_.get()->runtime()});
  platform::AbortSource stop;
  ScanJob job{&hooked_vault, kScope, std::nullopt, true,
              ScanProgress{"killed-scan", "Scanning…", std::nullopt, ScanPhase::running, std::nullopt},
              running, state, stop.signal()};
  std::jthread scan_thread([job = std::move(job)]() mutable { vault_scan_task(std::move(job)); });
  for (int i = 0; i < 6000 && !paused.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(paused.load());

  const auto live = index(root_id);
  stores::CatalogStore restarted;
  {
    auto s = store(kScope);
    std::lock_guard lock(s->mutex);
    restarted.dir = s->value.dir;
    restarted.roots = s->value.roots;
  }
  std::map<std::string, stores::IndexEntry> on_disk;
  for (const auto& e : stores::read_index_entries(restarted, root_id)) on_disk.emplace(e.relPath, e);
  stop.abort();
  scan_thread.join();

  EXPECT_GE(on_disk.size(), 2u);
  EXPECT_LT(on_disk.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(on_disk, live);
  int checked = 0;
  for (auto it = on_disk.begin(); it != on_disk.end() && checked < 3; ++it, ++checked)
    EXPECT_EQ(it->second.id, "blake3:" + b3sum(lib_ / it->first)) << it->first;
}

}  // namespace
}  // namespace novra::app::vault
