// The running vault keeps itself up to date through its watchers: edits go to
// the state sync, file changes to scans of their root. Whatever the order of
// edits, file changes and other devices' documents, what it then holds must
// be what a fresh full scan and merge of the same library gives: another
// device, with a data folder of its own, adds the library and scans it whole,
// and the two compare entry by entry and asset by asset.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "novra-stores/catalog_index.hpp"
#include "novra-stores/state_doc.hpp"
#include "novra-vault/root_watch.hpp"
#include "novra-vault/scan_state.hpp"
#include "novra-vault/vault_sync.hpp"
#include "src/vault/tests/second_device.hpp"
#include "src/vault/tests/vault_fixture.hpp"

namespace novra::app::vault {
namespace {
using namespace ::novra::vault;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// One step of a sequence. Files are small text models named in `name`, with
// `text` as their content; assets are named by the file they were first
// indexed from.
struct Step {
  enum Kind { write_file, remove_file, rate, tag, untag, other_device, settle } kind;
  std::string name;
  std::string text;
  int value = 0;
};

Step write_file(std::string name, std::string text) { return {Step::write_file, std::move(name), std::move(text)}; }
Step remove_file(std::string name) { return {Step::remove_file, std::move(name), {}}; }
Step rate(std::string asset, int rating) { return {Step::rate, std::move(asset), {}, rating}; }
Step tag(std::string asset, std::string t) { return {Step::tag, std::move(asset), std::move(t)}; }
Step untag(std::string asset, std::string t) { return {Step::untag, std::move(asset), std::move(t)}; }
// Another device's document arriving: it tags the asset and rates it, at a
// clock `ahead` of this device's (negative: behind it).
Step other_device(std::string asset, std::string t, int ahead) {
  return {Step::other_device, std::move(asset), std::move(t), ahead};
}
// Waits until the index shows the files as they now are.
Step settle() { return {Step::settle, {}, {}}; }

std::string model(const std::string& seed) { return "# " + seed + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"; }

class VaultIncremental : public testing::VaultFixture {
 protected:
  void TearDown() override {
    for (const std::string& scope : scopes_) {
      stop_watching(scope);
      auto scan = vault().scan_state(scope);
      for (int i = 0; i < 6000 && running_scan_task_id(*scan); ++i) std::this_thread::sleep_for(10ms);
    }
  }

  // The files below the library as a scan would find them: relPath -> size.
  std::map<std::string, std::uint64_t> on_disk(const fs::path& lib) {
    std::map<std::string, std::uint64_t> out;
    for (auto it = fs::recursive_directory_iterator(lib); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename().string().starts_with(".")) {
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file()) out[fs::relative(it->path(), lib).generic_string()] = it->file_size();
    }
    return out;
  }
  static std::vector<stores::IndexEntry> entries(const SharedCatalog& catalog) {
    std::lock_guard lock(catalog->mutex);
    std::vector<stores::IndexEntry> out = stores::read_index_entries(catalog->value, catalog->value.roots.at(0).id);
    for (stores::IndexEntry& e : out) {
      // When the entry was made, not what it says of the file.
      e.indexedAtMs.reset();
      e.hashedAtMs.reset();
    }
    std::ranges::sort(out, {}, &stores::IndexEntry::relPath);
    return out;
  }
  static std::map<std::string, std::uint64_t> sizes(const std::vector<stores::IndexEntry>& es) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& e : es) out[e.relPath] = e.sizeBytes;
    return out;
  }
  // Waits until the index holds exactly the files on disk, with their sizes,
  // and no scan is running.
  bool wait_caught_up(const std::string& scope, const fs::path& lib) {
    const auto want = on_disk(lib);
    for (int i = 0; i < 6000; ++i) {
      if (sizes(entries(store(scope))) == want && !running_scan_task_id(*vault().scan_state(scope))) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::int64_t clock(const std::string& scope) {
    auto catalog = store(scope);
    std::lock_guard lock(catalog->mutex);
    return catalog->value.identity.hlc;
  }

  // What a page sees: every item (the root id is each device's own) and each
  // asset's merged state.
  template <typename Device>
  static json merged_view(Device& device, const std::string& scope) {
    json items = device.ok("caps_files_list_assets", {{"pluginId", scope}, {"query", {{"limit", 1000}}}})["items"];
    json states = json::object();
    for (json& item : items) {
      item.erase("rootId");
      states[item["id"].get<std::string>()] =
          device.ok("caps_files_get_merged_state", {{"pluginId", scope}, {"id", item["id"]}});
    }
    return {{"items", items}, {"states", states}};
  }

  std::vector<std::string> scopes_;
};

TEST_F(VaultIncremental, EditsFileChangesAndOtherDevicesEndWhereAFreshScanAndMergeDo) {
  const std::vector<std::pair<std::string, std::vector<Step>>> cases = {
      {"edits only", {rate("a.obj", 3), tag("b.obj", "hero"), rate("a.obj", 5), untag("b.obj", "hero"), tag("a.obj", "x")}},
      {"edits between file changes",
       {rate("a.obj", 2), write_file("new/c.obj", model("c")), tag("a.obj", "kept"), remove_file("b.obj"),
        rate("b.obj", 1), write_file("a.obj", model("a, changed at length"))}},
      {"another device ahead, then this one",
       {other_device("a.obj", "theirs", 100'000), rate("a.obj", 4), write_file("d.obj", model("d")), settle(),
        tag("a.obj", "mine"), other_device("b.obj", "late", -100'000)}},
      {"files in folders named like the state folder",
       {write_file("state/e.obj", model("e")), write_file("art/.artistvault/state/hidden.obj", model("hidden")),
        rate("a.obj", 1), write_file("vault/state/f.obj", model("f")), other_device("a.obj", "t", 10),
        remove_file("a.obj"), settle(), write_file("state/g.obj", model("g"))}},
      {"a burst of edits, then a file removed and put back",
       {rate("a.obj", 1), rate("a.obj", 2), rate("a.obj", 3), tag("b.obj", "one"), tag("b.obj", "two"),
        remove_file("b.obj"), settle(), write_file("b.obj", model("b")), rate("b.obj", 5)}},
  };
  int n = 0;
  for (const auto& [what, steps] : cases) {
    SCOPED_TRACE(what);
    const std::string scope = "incremental-" + std::to_string(n++);
    chip(scope, {"files:library"});
    state_->installed->value = plugins::plugins_scan_dirs();
    scopes_.push_back(scope);
    const fs::path lib = folder(scope);
    const auto old = fs::file_time_type::clock::now() - 1h;
    auto put = [&](const std::string& name, const std::string& text) {
      fs::create_directories((lib / name).parent_path());
      std::ofstream(lib / name, std::ios::binary) << text;
      // Dated back, as a copy keeps them: the scan takes them at once.
      fs::last_write_time(lib / name, old + std::chrono::milliseconds(text.size()));
    };
    put("a.obj", model("a"));
    put("b.obj", model("b"));
    ok("caps_files_add_root", {{"pluginId", scope}, {"path", lib.string()}});
    vault_watch_roots(vault(), scope);
    vault_start_sync(vault(), scope);
    ok("caps_files_scan", {{"pluginId", scope}});
    ASSERT_TRUE(wait_caught_up(scope, lib));
    std::map<std::string, std::string> ids;
    for (const auto& e : entries(store(scope))) ids[e.relPath] = e.id;

    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::write_file: put(step.name, step.text); break;
        case Step::remove_file: fs::remove(lib / step.name); break;
        case Step::rate:
          ok("caps_files_set_asset_meta", {{"pluginId", scope}, {"id", ids.at(step.name)}, {"rating", step.value}});
          break;
        case Step::tag:
        case Step::untag: {
          json change = {{"pluginId", scope}, {"assetIds", {ids.at(step.name)}}, {"add", json::array()},
                         {"remove", json::array()}};
          change[step.kind == Step::tag ? "add" : "remove"].push_back(step.text);
          ok("caps_files_set_tags", change);
          break;
        }
        case Step::other_device: {
          stores::StateDoc doc;
          doc.deviceId = "dev-" + step.text;
          doc.hlc = clock(scope) + step.value;
          doc.assets[ids.at(step.name)].tags[step.text] = {true, doc.hlc};
          doc.assets[ids.at(step.name)].fields.rating = core::Lww<std::uint8_t>{9, doc.hlc};
          ASSERT_TRUE(stores::write_state_doc(doc, lib / ".artistvault" / "state" / (doc.deviceId + ".json")));
          break;
        }
        case Step::settle: ASSERT_TRUE(wait_caught_up(scope, lib)); break;
      }
    }
    ASSERT_TRUE(wait_caught_up(scope, lib));
    const auto incremental = entries(store(scope));
    const json view = merged_view(*this, scope);

    testing::SecondDevice fresh(folder(scope + "-fresh-data"), *state_);
    fresh.ok("caps_files_add_root", {{"pluginId", scope}, {"path", lib.string()}});
    fresh.ok("caps_files_scan", {{"pluginId", scope}});
    const auto want = on_disk(lib);
    bool scanned = false;
    for (int i = 0; i < 6000 && !scanned; ++i) {
      scanned = sizes(entries(fresh.store(scope))) == want && !running_scan_task_id(*fresh.vault_->scan_state(scope));
      if (!scanned) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(scanned);
    EXPECT_EQ(incremental, entries(fresh.store(scope)));
    EXPECT_EQ(view, merged_view(fresh, scope));
    EXPECT_FALSE(view["states"].empty());
  }
}

}  // namespace
}  // namespace novra::app::vault
