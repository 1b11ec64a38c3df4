/*
 * Runs the exports of a WebAssembly test module through a real PluginHost and checks the answers,
 * errors, limits and turn-taking that come back. The Engine fixture builds a scratch data folder,
 * a "lib" folder to read from and a host whose application side is FakeServices. chip() writes a
 * plug-in folder and loads its manifest, and call() and run() send input to an export and turn
 * errors into plain text, so tests can compare whole messages. A bus request goes from the chip to
 * the host, on to FakeServices::bus_request, and from there into the same host again for the
 * target chip. The Lines fixture swaps in a host that runs submitted calls on a small thread pool
 * and collects their outcomes in Answers. A chip must be made before another can ask it, and
 * bind_lib must run before its file calls can reach "lib".
 */
#include "novra-plugins/plugin_host.hpp"
#include "novra-plugins/abi/block_store.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "novra-caps/data_store.hpp"
#include "novra-caps/file_roots.hpp"
#include "testing/fifo_guard.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"
#include "platform/runtime.hpp"

namespace novra::plugins {
namespace {
using novra::testing::read_file;
using novra::testing::ScratchDir;
using novra::testing::write_file;
namespace fs = std::filesystem;

// Records what the engine asks of the application; bus requests run the
// target's export through the same host, as the application does.
class FakeServices : public HostServices {
 public:
  // Fails for every kind, so a test can see the application's own error text come back through the
  // chip.
  std::expected<std::string, PluginError> store_read(std::string_view kind) override {
    return std::unexpected(PluginError{fmt::format("store kind '{}' is not readable by plugins", kind)});
  }
  std::expected<std::string, PluginError> llm_generate(std::string_view) override {
    return std::unexpected(PluginError{"ai_unavailable: AI provider not configured"});
  }
  // Takes the lock because a chip's call may run on a pool thread or on a thread the test started.
  void emit(std::string_view chip, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex);
    emitted.emplace_back(chip, payload);
  }
  std::expected<void, PluginError> notify_send(std::string_view, const nlohmann::json& request) override {
    std::lock_guard lock(mutex);
    notified.push_back(request);
    return {};
  }
  // Reads the bindings that bind_lib stored, so a test binds a folder through the store and not
  // through this class.
  std::vector<std::pair<std::string, std::string>> resolve_root(std::string_view chip) override {
    return caps::load_plugin_root_bindings(chip);
  }
  // Runs the target's export on the calling thread and hands on the caller's deadline. Without it
  // the nested call would not be held to the time the asker has left.
  std::expected<nlohmann::json, PluginError> bus_request(std::string_view, std::string_view target, std::string_view method,
                                                         const nlohmann::json& payload,
                                                         std::optional<std::chrono::steady_clock::time_point> deadline) override {
    auto it = chips.find(std::string(target));
    // Looks in the map that Engine::chip fills, so a chip counts as installed from the moment a
    // test makes it.
    if (it == chips.end()) return std::unexpected(PluginError{fmt::format("bus target '{}' is not installed / not compatible", target)});
    // Strings travel as their raw text, so a test chip can relay a request.
    std::string text = payload.is_string() ? payload.get<std::string>() : payload.dump();
    auto out = host->call(it->second, method, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), deadline);
    if (!out) return std::unexpected(PluginError{fmt_plugin_host_error(out.error())});
    // Parsed without exceptions: output that is not JSON becomes null and not an error. The echo
    // of [1] comes back as the array [1], and a count of 2 as the number 2.
    auto value = nlohmann::json::parse(out->begin(), out->end(), nullptr, false);
    return value.is_discarded() ? nlohmann::json(nullptr) : value;
  }
  void deliver_bus_event(std::string_view to, const caps::BusMessage& m) override {
    std::lock_guard lock(mutex);
    delivered.emplace_back(to, m);
  }

  // Guards emitted, notified and delivered. The chips map and the host pointer are used without
  // it, so a test sets them before it starts calls on other threads that need them.
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> emitted;
  std::vector<nlohmann::json> notified;
  std::vector<std::pair<std::string, caps::BusMessage>> delivered;
  std::map<std::string, InstalledPlugin> chips;
  // Not owned. Whoever replaces the fixture's host must set this again, or bus_request would call
  // into a destroyed one.
  PluginHost* host = nullptr;
};

// Holds what every test needs: scratch folder, data-folder variable, fake application and host.
// Members are declared in the order they depend on each other, so the host is destroyed before the
// services and the folder goes last.
class Engine : public ::testing::Test {
 protected:
  // The variable is set in the initializer list, before the body makes the host or stores
  // anything, and points into the scratch folder so that a test does not touch real data.
  Engine() : env_("NOVRA_DATA_DIR", (dir_ / "data").c_str()) {
    services_ = std::make_shared<FakeServices>();
    host_ = std::make_unique<PluginHost>(dir_ / "data/plugins-data", services_, net::GatewayPortProvider{},
                                         [this](std::string_view line) {
                                           // The sink may be called on whichever thread runs the
                                           // chip, so the list needs its own lock.
                                           std::lock_guard lock(log_mutex_);
                                           log_lines_.emplace_back(line);
                                         });
    services_->host = host_.get();
    // Eleven bytes, which the tests rely on: a stat reports 11, and offset 6 with length 5 gives
    // "world".
    write_file(dir_ / "lib/a.txt", "hello world");
    // The upper-case extension is there to test that extensions match without regard to case.
    write_file(dir_ / "lib/sub/Wood.PNG", "not really a png");
    write_file(dir_ / "lib/.hidden", "x");
    write_file(dir_ / "outside/secret.txt", "secret");
    // A link inside the root to a folder outside it: scans must leave it out and reads through it
    // must be denied.
    fs::create_directory_symlink(dir_ / "outside", dir_ / "lib/escape");
  }

  // A chip with the test back end, the given grants (in its `wasm` capabilities
  // unless `in_grants`) and exports.
  InstalledPlugin chip(const std::string& id, std::vector<std::string> grants, nlohmann::json wasm_extra = {},
                       bool with_module = true) {
    auto folder = dir_ / "chips" / id;
    fs::create_directories(folder);
    write_file(folder / "index.html", "x");
    // With with_module false the folder has no logic.wasm, and the test can put its own bytes
    // there.
    if (with_module) fs::copy_file(NOVRA_TEST_CHIP, folder / "logic.wasm", fs::copy_options::overwrite_existing);
    // The host refuses an export that is not in this list before it builds an instance, so a new
    // export of the test module must be added here too.
    nlohmann::json wasm = {{"exports", {"call", "count", "spin", "trap", "fail", "echo", "grow", "deep", "big"}}, {"capabilities", grants}};
    // Copied last, so a key in wasm_extra replaces the one set above. A null value, the default,
    // has no items and changes nothing.
    for (auto& [k, v] : wasm_extra.items()) wasm[k] = v;
    nlohmann::json manifest = {{"schemaVersion", 1}, {"id", id}, {"version", "1.0.0"}, {"engineApiRange", "0.28.0"},
                               {"entry", {{"ui", "index.html"}, {"wasm", "logic.wasm"}}}, {"wasm", wasm},
                               {"capabilities", {{"fsRoots", {{{"alias", "lib"}}}}}}};
    write_file(folder / "manifest.json", manifest.dump());
    // The manifest goes through the real loader, so limits and grants in the tests are those of a
    // parsed manifest and not of a struct filled by hand.
    ManifestLoad load = load_plugin_manifest(folder, id);
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_EQ(load.status, PluginStatus::ok) << load.reason;
    InstalledPlugin p{id, "1.0.0", folder, load.status, load.reason, load.manifest, load.manifestJson, false, false};
    // Stores a copy under the id for bus_request. Changes a test makes later to the returned
    // plug-in do not show there.
    services_->chips[id] = p;
    return p;
  }

  // Asks the chip's "call" export to run the host function fn. Name and arguments are joined by
  // zero bytes: novra_kv_set with "k" and "42" is sent as the name, a zero, k, a zero, 42. Without
  // b there is no second zero byte.
  std::expected<std::string, std::string> call(const InstalledPlugin& p, const std::string& fn, const std::string& a = "",
                                               std::optional<std::string> b = std::nullopt) {
    std::string input = fn + '\0' + a;
    if (b) input += '\0' + *b;
    return run(p, "call", input);
  }
  // Calls an export directly on the calling thread and blocks until it ends. The error is turned
  // into its text, so that a test can compare value or error in one EXPECT_EQ.
  std::expected<std::string, std::string> run(const InstalledPlugin& p, std::string_view exp, const std::string& input = "") {
    auto out = host_->call(p, exp, std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    if (!out) return std::unexpected(fmt_plugin_host_error(out.error()));
    return std::string(out->begin(), out->end());
  }
  // Binds the alias "lib" of one chip to the scratch folder. The ASSERT leaves just this helper on
  // failure, so the test itself goes on.
  void bind_lib(const std::string& id) {
    ASSERT_TRUE(caps::plugin_roots_store(id, {{"lib", std::nullopt}}, "lib", (dir_ / "lib").string()).has_value());
  }

  // Declared first because env_ takes its path from it, and so that the folder is removed after
  // everything that uses it.
  ScratchDir dir_;
  novra::testing::ScopedEnv env_;
  std::shared_ptr<FakeServices> services_;
  std::unique_ptr<PluginHost> host_;
  std::mutex log_mutex_;  // guards log_lines_
  std::vector<std::string> log_lines_;
};

// The full text a call without its grant gets; the tests compare all of it.
std::string refused(const std::string& cap, const std::string& id) {
  return fmt::format("plugin call failed: capability '{}' not granted to plugin '{}'", cap, id);
}

// Every host function once granted and once refused.
TEST_F(Engine, EveryHostFunctionChecksItsGrant) {
  auto none = chip("none", {});
  auto all = chip("all", {"kv", "store:prefs:read", "llm", "events", "notify:team", "fs:read:lib", "assets:hash",
                          "assets:sniff", "assets:thumb", "blob:write", "data:doc", "bus:pub:jobs", "bus:sub:jobs",
                          "bus:rpc:none", "bus:serve:scan", "bus:rpc:all"});
  // Both chips are bound, so a refusal of "none" can come from the missing grant alone and not
  // from a missing folder.
  bind_lib("all");
  bind_lib("none");
  const std::string tok = R"({"alias":"lib","rel":"a.txt"})";
  struct Case {
    std::string fn, a;
    std::optional<std::string> b;
    std::string grant;  // what the chip without grants is refused
    // An empty string means the call must succeed with whatever answer; other values and errors
    // are compared exactly.
    std::expected<std::string, std::string> granted;
  };
  // The order of the rows matters: kv_set comes before kv_get, data_put before get, query and del,
  // and offer before pull. The document is put with its keys as b, a and d, c, and read back
  // sorted. Rows that expect an error still prove the grant, since the error comes from the work
  // behind the check. The chip can pull its own dataset while its call runs, though it could not
  // request its own export.
  const std::vector<Case> cases = {
      {"novra_kv_set", "k", "42", "kv", ""},
      {"novra_kv_get", "k", std::nullopt, "kv", "42"},
      {"novra_store_read", "prefs", std::nullopt, "store:prefs:read", std::unexpected("plugin call failed: store kind 'prefs' is not readable by plugins")},
      {"novra_llm_generate", "hi", std::nullopt, "llm", std::unexpected("plugin call failed: ai_unavailable: AI provider not configured")},
      {"novra_emit", R"({"n":1})", std::nullopt, "events", ""},
      {"novra_notify_send", R"({"to":"@team","text":"hi"})", std::nullopt, "notify:team", ""},
      {"novra_fs_stat", tok, std::nullopt, "fs:read:lib", ""},
      {"novra_fs_read_chunk", R"({"alias":"lib","rel":"a.txt","offset":6,"len":5})", std::nullopt, "fs:read:lib", "world"},
      {"novra_assets_hash", tok, std::nullopt, "assets:hash", ""},
      {"novra_assets_sniff", R"({"alias":"lib","rel":"m.glb"})", std::nullopt, "assets:sniff", ""},
      {"novra_assets_model_stats", tok, std::nullopt, "assets:sniff", std::unexpected("plugin call failed: model_stats: not a model extension 'txt'")},
      {"novra_assets_thumb", tok, std::nullopt, "assets:thumb", std::unexpected("plugin call failed: io: make_thumb: unsupported extension 'txt'")},
      {"novra_blob_put", "bytes", ".TXT", "blob:write", ""},
      {"novra_data_put", R"({"collection":"notes","id":"a","body":{"b":1,"a":[{"d":1,"c":2}]}})", std::nullopt, "data:doc", ""},
      {"novra_data_get", R"(["notes","a"])", std::nullopt, "data:doc", R"({"a":[{"c":2,"d":1}],"b":1})"},
      {"novra_data_query", R"({"collection":"notes"})", std::nullopt, "data:doc", R"([{"id":"a","body":{"a":[{"c":2,"d":1}],"b":1}}])"},
      {"novra_data_del", R"({"collection":"notes","id":"a"})", std::nullopt, "data:doc", "true"},
      {"novra_bus_subscribe", "jobs", std::nullopt, "bus:sub:jobs", ""},
      {"novra_bus_publish", R"({"topic":"jobs","payload":{"n":1}})", std::nullopt, "bus:pub:jobs", ""},
      {"novra_bus_offer", R"({"datasetId":"scan","blobId":"ab.png"})", std::nullopt, "bus:serve:scan", ""},
      {"novra_bus_pull", R"({"source":"all","datasetId":"scan"})", std::nullopt, "bus:rpc:all", R"({"blobId":"ab.png","meta":null})"},
      {"novra_bus_request", R"({"target":"none","method":"echo","payload":[1]})", std::nullopt, "bus:rpc:none", "[1]"},
  };
  // Written ahead of the loop for the sniff row. It holds just four bytes, and the sniff of it
  // further down answers null.
  write_file(dir_ / "lib/m.glb", "glTF");
  EXPECT_EQ(call(none, "novra_fs_scan", R"({"alias":"lib"})"), std::unexpected(refused("fs:read:lib", "none")));
  EXPECT_TRUE(call(all, "novra_fs_scan", R"({"alias":"lib"})").has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fn);
    auto got = call(all, c.fn, c.a, c.b);
    // The value is looked at only when there is one, since granted may hold an expected error.
    if (c.granted && c.granted->empty()) {
      EXPECT_TRUE(got.has_value()) << got.error();
    } else {
      EXPECT_EQ(got, c.granted);
    }
    // The same input from the chip without grants must name exactly the grant in the row, which
    // also catches a function that checks the wrong one.
    EXPECT_EQ(call(none, c.fn, c.a, c.b), std::unexpected(refused(c.grant, "none")));
  }
  // novra_log and novra_bus_poll need no grant.
  EXPECT_TRUE(call(none, "novra_log", "hello").has_value());
  {
    // The same lock the sink takes while it appends.
    std::lock_guard lock(log_mutex_);
    EXPECT_NE(std::find(log_lines_.begin(), log_lines_.end(), "[none] hello"), log_lines_.end())
        << "a chip's log line reaches the host's sink";
  }
  EXPECT_EQ(call(none, "novra_bus_poll"), "[]");
  // Compares the start of the answer only, where the size of a.txt stands, and leaves the fields
  // after it open.
  EXPECT_EQ(call(all, "novra_fs_stat", tok).value().find(R"({"sizeBytes":11,)"), 0u);
  EXPECT_EQ(call(all, "novra_assets_hash", tok).value().size(), 64u);
  EXPECT_EQ(call(all, "novra_assets_sniff", R"({"alias":"lib","rel":"m.glb"})"), "null");
  // The extension was given as .TXT and comes back in lower case.
  EXPECT_TRUE(call(all, "novra_blob_put", "bytes", ".TXT").value().ends_with(".txt"));
  // One event although two chips asked: the refused call did not reach the application. The same
  // holds for the notification below.
  ASSERT_EQ(services_->emitted.size(), 1u);
  EXPECT_EQ(services_->emitted[0].second, nlohmann::json({{"n", 1}}));
  ASSERT_EQ(services_->notified.size(), 1u);
}

// Covers scan filters, chunk bounds, paths that leave the root and files whose content is not on
// the disk.
TEST_F(Engine, FileFunctions) {
  // "other" is granted but not bound, to show that the two failures give different errors.
  auto p = chip("files", {"fs:read:lib", "fs:read:other"});
  bind_lib("files");
  // The filter "PNG" finds the file, its path keeps the case it has on disk, and the reported
  // extension is lower case.
  auto scan = nlohmann::json::parse(call(p, "novra_fs_scan", R"({"alias":"lib","opts":{"exts":["PNG"]}})").value());
  ASSERT_EQ(scan.size(), 1u);
  EXPECT_EQ(scan[0]["rel"], "sub/Wood.PNG");
  EXPECT_EQ(scan[0]["ext"], "png");
  EXPECT_EQ(scan[0]["hydration"], "hydrated");
  EXPECT_EQ(nlohmann::json::parse(call(p, "novra_fs_scan", R"({"alias":"lib"})").value()).size(), 2u);  // no .hidden, no link
  // Zero means no entries at all, not "no limit".
  EXPECT_EQ(call(p, "novra_fs_scan", R"({"alias":"lib","opts":{"maxEntries":0}})"), "[]");
  EXPECT_EQ(nlohmann::json::parse(call(p, "novra_fs_scan", R"({"alias":"lib","opts":{"maxEntries":1}})").value()).size(), 1u);
  EXPECT_EQ(call(p, "novra_fs_scan", R"({"alias":"other"})"), std::unexpected("plugin call failed: fs alias 'other' is not bound"));
  // The column in the message is where the null ends: the text up to there is twelve characters
  // long. Moving the keys around would change the number.
  EXPECT_EQ(call(p, "novra_fs_scan", R"({"opts":null,"alias":"lib"})"),
            std::unexpected("plugin call failed: fs_scan: bad request: invalid type: null, expected struct ScanOptions at line 1 column 12"));
  // One byte over the cap, on a file that does not exist. The answer is about the length, so the
  // length is checked before the file is looked for.
  EXPECT_EQ(call(p, "novra_fs_read_chunk", R"({"alias":"lib","rel":"missing","len":65537})"),
            std::unexpected("plugin call failed: denied: readChunk len 65537 exceeds the 65536-byte hard cap"));
  // The root is made canonical first because the scratch folder's own path may go through a link,
  // while "escape" stays as asked in the message.
  EXPECT_EQ(call(p, "novra_fs_read_chunk", R"({"alias":"lib","rel":"escape/secret.txt","len":10})"),
            std::unexpected("plugin call failed: denied: \"" + (std::filesystem::canonical(dir_ / "lib") / "escape/secret.txt").string() +
                            "\" escapes root 'lib'"));
  // Reading from past the end of the 11 bytes is an empty chunk and not an error. That lets a
  // reader go on until it gets nothing.
  EXPECT_EQ(call(p, "novra_fs_read_chunk", R"({"alias":"lib","rel":"a.txt","offset":99,"len":10})"), "");
  EXPECT_EQ(call(p, "novra_fs_read_chunk", R"({"alias":"lib","rel":"a.txt","len":5})"), "hello");
  EXPECT_TRUE(call(p, "novra_fs_stat", R"({"alias":"lib","rel":"sub"})").value().find(R"("isDir":true)") != std::string::npos);
  {
    // Makes the file whose name matches look like one kept in the cloud, until the block ends. A
    // stat still answers and says so, while a read is refused.
    novra::testing::ScopedEnv hook("NOVRA_VAULT_FAKE_PLACEHOLDER", "Wood");
    EXPECT_TRUE(call(p, "novra_fs_stat", R"({"alias":"lib","rel":"sub/Wood.PNG"})").value().find("placeholder") != std::string::npos);
    auto read = call(p, "novra_fs_read_chunk", R"({"alias":"lib","rel":"sub/Wood.PNG","len":4})");
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().find("is a cloud placeholder"), std::string::npos);
  }
}

// A FIFO in a bound root: every reading function refuses it at once instead
// of waiting for a writer while it holds the chip, whose later calls still run.
TEST_F(Engine, FileReadsRefuseAFifoWithoutWaiting) {
  auto p = chip("fifo", {"fs:read:lib", "assets:hash", "assets:sniff", "assets:thumb"});
  bind_lib("fifo");
  // The .png name matters for the thumbnail function, which turns down a.txt for its extension;
  // here the answer has to be about the kind of file.
  const fs::path pipe = dir_ / "lib/pipe.png";
  novra::testing::make_fifo(pipe);
  const std::string tok = R"({"alias":"lib","rel":"pipe.png"})";
  const std::pair<const char*, std::string> calls[] = {
      {"novra_fs_read_chunk", R"({"alias":"lib","rel":"pipe.png","len":16})"},
      {"novra_assets_hash", tok},
      {"novra_assets_sniff", tok},
      {"novra_assets_thumb", tok},
  };
  for (const auto& [fn, arg] : calls) {
    SCOPED_TRACE(fn);
    std::expected<std::string, std::string> got;
    // The helper reports whether the call came back by itself, so the answer is carried out
    // through got.
    EXPECT_TRUE(novra::testing::returns_without_a_writer(pipe, [&] { got = call(p, fn, arg); }))
        << "waited for a writer";
    EXPECT_EQ(got, std::unexpected("plugin call failed: io: pipe.png is not a regular file"));
  }
  // A folder gets the same refusal as the pipe.
  EXPECT_EQ(call(p, "novra_fs_read_chunk", R"({"alias":"lib","rel":"sub","len":4})"),
            std::unexpected("plugin call failed: io: sub is not a regular file"));
  EXPECT_EQ(call(p, "novra_fs_read_chunk", R"({"alias":"lib","rel":"a.txt","len":5})"), "hello");
}

// Works on the chip's key-value file directly, to pin down its format on disk and what happens
// when it cannot be parsed.
TEST_F(Engine, KeyValueFileAndReservedCollections) {
  auto p = chip("kvchip", {"kv", "data:doc"});
  // The value is a number here, as a file from elsewhere might have it. It is read as the text "5"
  // and stays a number when another key is set.
  write_file(dir_ / "data/plugins-data/kvchip.json", R"({"n": 5})");
  EXPECT_EQ(call(p, "novra_kv_get", "n"), "5");
  ASSERT_TRUE(call(p, "novra_kv_set", "b", "42").has_value());
  EXPECT_EQ(read_file(dir_ / "data/plugins-data/kvchip.json"), R"({"b":"42","n":5})");
  // Cut-off JSON. The next read answers as if the key were not there, warns on stderr and moves
  // the file aside.
  write_file(dir_ / "data/plugins-data/kvchip.json", "[1, 2");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call(p, "novra_kv_get", "b"), "");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("is corrupt"), std::string::npos);
  EXPECT_EQ(read_file(dir_ / "data/plugins-data/kvchip.json.corrupt"), "[1, 2");  // kept aside, not lost
  // The next write starts an empty store, so neither "b" nor "n" is in the new file.
  ASSERT_TRUE(call(p, "novra_kv_set", "c", "x").has_value());
  EXPECT_EQ(read_file(dir_ / "data/plugins-data/kvchip.json"), R"({"c":"x"})");
  EXPECT_EQ(call(p, "novra_data_put", R"({"collection":"__schedules","id":"s","body":1})"),
            std::unexpected("plugin call failed: denied: collection __schedules is reserved for the program"));
  // Column 31 is the closing brace, the point where the missing field is noticed.
  EXPECT_EQ(call(p, "novra_data_put", R"({"collection":"notes","id":"a"})"),
            std::unexpected("plugin call failed: data_put: bad request: missing field `body` at line 1 column 31"));
  // The function takes an object here and an array of two in the grant test. Of the two odd names,
  // the error tells of the id.
  EXPECT_EQ(call(p, "novra_data_get", R"({"collection":"a b","id":"../x"})"),
            std::unexpected("plugin call failed: denied: invalid data segment ../x"));
}

// Each way a chip can lack what a call needs has its own error, and none of them leaves an
// instance behind.
TEST_F(Engine, ExportsAndModules) {
  auto p = chip("plain", {});
  EXPECT_EQ(run(p, "missing"), std::unexpected(std::string("'missing' is not an exported plugin function")));
  // The name was checked against the manifest first, so no instance was built for it.
  EXPECT_FALSE(host_->loaded("plain"));
  InstalledPlugin no_wasm = p;
  // Without the wasm section there is no list of exports, so even "count" counts as not exported.
  // p keeps its own manifest.
  no_wasm.manifest->wasm.reset();
  EXPECT_EQ(run(no_wasm, "count"), std::unexpected(std::string("'count' is not an exported plugin function")));
  InstalledPlugin no_module = p;
  // Here the list of exports stays and just the module is gone, which gives the other error.
  no_module.manifest->entry.wasm.reset();
  // Makes sure no instance is left that could answer "count" without needing the module.
  host_->unload("plain");
  EXPECT_EQ(run(no_module, "count"), std::unexpected(std::string("plugin has no WASM logic module")));
  // The manifest loads as ok while the module file is still absent; a bad module shows at the
  // first call.
  auto broken = chip("broken", {}, {}, false);
  write_file(broken.dir / "logic.wasm", "not wasm");
  auto r = run(broken, "count");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("instantiate failed: ")) << r.error();
  EXPECT_FALSE(host_->loaded("broken"));
}

// Separates what lives in an instance, such as its counter, from what belongs to the chip, such as
// its subscriptions. A failed call loses the first and keeps the second; unload loses both.
TEST_F(Engine, FailuresDropTheInstanceButNotTheBus) {
  auto p = chip("state", {"bus:sub:t"});
  EXPECT_EQ(run(p, "count"), "1");
  // The second count is 2 because the instance is kept between calls and its memory with it.
  EXPECT_EQ(run(p, "count"), "2");
  ASSERT_TRUE(call(p, "novra_bus_subscribe", "t").has_value());
  EXPECT_EQ(run(p, "fail"), std::unexpected(std::string("plugin call failed: Returned non-zero exit code: 7")));
  EXPECT_FALSE(host_->loaded("state"));
  EXPECT_EQ(run(p, "count"), "1");  // a fresh instance
  // publish_message returns the chips it reached, so the subscription made in the dropped instance
  // still holds.
  EXPECT_EQ(host_->bus()->publish_message("x", "t", 1), std::vector<std::string>{"state"});
  auto trapped = run(p, "trap");
  // Needed before error() is read, which is undefined on a result that has a value. The rest of
  // the trap's text is left open.
  ASSERT_FALSE(trapped.has_value());
  EXPECT_TRUE(trapped.error().starts_with("plugin call failed: ")) << trapped.error();
  host_->unload("state");
  EXPECT_TRUE(host_->bus()->publish_message("x", "t", 1).empty());
  EXPECT_EQ(run(p, "count"), "1");
  // The list names the chips to keep, so an empty one lets all of them go.
  host_->retain({});
  EXPECT_FALSE(host_->loaded("state"));
}

TEST_F(Engine, TimeLimitAndMemoryCeiling) {
  // 4 MiB are 64 pages of 64 KiB. Growing by 10 pages fits; growing by 100 would need 6.25 MiB
  // more.
  auto quick = chip("quick", {}, {{"timeoutMs", 200}, {"memoryMaxMb", 4}});
  auto spun = run(quick, "spin");
  ASSERT_FALSE(spun.has_value());
  EXPECT_NE(spun.error().find("time limit"), std::string::npos) << spun.error();
  EXPECT_EQ(run(quick, "grow", "10"), "grown");
  // The chip itself answers "refused": memory that cannot grow is told to the module and does not
  // end the call.
  EXPECT_EQ(run(quick, "grow", "100"), "refused");  // past 4 MiB
}

// Checks how instance_limits turns manifest fields into limits, and then that the default time
// limit ends a real call.
TEST_F(Engine, LimitsFromTheManifest) {
  auto p = chip("limits", {"http:", "http:api.example.com", "kv"});
  InstanceLimits limits = instance_limits(*p.manifest);
  EXPECT_EQ(limits.timeout, std::chrono::milliseconds(5000));
  // What follows "http:" is the host, so a bare "http:" gives an empty name. Other capabilities
  // such as "kv" do not show up in the list.
  EXPECT_EQ(limits.allowed_hosts, (std::vector<std::string>{"", "api.example.com"}));
  // 512 MiB by default, at 16 pages of 64 KiB to the MiB, makes 8192 pages.
  EXPECT_EQ(limits.max_memory_pages, 512u * 16u);
  PluginManifest granted = *p.manifest;
  granted.wasm->capabilities.clear();
  granted.capabilities->grants = {"http:api.example.com"};  // grants name no HTTP host
  EXPECT_TRUE(instance_limits(granted).allowed_hosts.empty());
  granted.wasm->timeoutMs = 250;
  granted.wasm->memoryMaxMb = 8;
  EXPECT_EQ(instance_limits(granted).timeout, std::chrono::milliseconds(250));
  // 8 MiB times 16 pages.
  EXPECT_EQ(instance_limits(granted).max_memory_pages, 128u);
  // The default limit really ends a call that never returns.
  auto spun = run(p, "spin");
  ASSERT_FALSE(spun.has_value());
  EXPECT_NE(spun.error().find("time limit"), std::string::npos) << spun.error();
}

// A limit of 0 means the maximum and not "none"; a missing one means the default. The rest is the
// smaller of what was asked and the bound.
TEST_F(Engine, TimeLimitsOfNoneOrPastTheMaximumRunUnderTheMaximum) {
  auto p = chip("clamped", {});
  struct Case {
    std::optional<std::uint64_t> asked;
    std::uint64_t ms;
  };
  // The last two are the largest signed and unsigned 64-bit numbers. Put into a signed 64-bit
  // count before the bound is applied, the last would turn into -1 ms.
  const Case cases[] = {
      {std::nullopt, kDefaultTimeoutMs},
      {1, 1},
      {HostBounds::kTimeoutMaxMs, HostBounds::kTimeoutMaxMs},
      {0, HostBounds::kTimeoutMaxMs},
      {HostBounds::kTimeoutMaxMs + 1, HostBounds::kTimeoutMaxMs},
      {9223372036854775807ull, HostBounds::kTimeoutMaxMs},
      {18446744073709551615ull, HostBounds::kTimeoutMaxMs},
  };
  for (const auto& c : cases) {
    PluginManifest m = *p.manifest;
    m.wasm->timeoutMs = c.asked;
    EXPECT_EQ(instance_limits(m).timeout, std::chrono::milliseconds(c.ms)) << c.asked.value_or(-1);
  }
  // Ten minutes a call, asked for: the program's bound holds, and a lower
  // bound set for it holds as well.
  PluginManifest m = *p.manifest;
  m.wasm->timeoutMs = 10 * 60 * 1000;
  EXPECT_EQ(instance_limits(m).timeout, std::chrono::minutes(1));
  // The smaller of the two wins: 600000 against 300 gives 300, and 200 below stays 200.
  EXPECT_EQ(instance_limits(m, HostBounds{.timeout_max_ms = 300}).timeout, std::chrono::milliseconds(300));
  m.wasm->timeoutMs = 200;
  EXPECT_EQ(instance_limits(m, HostBounds{.timeout_max_ms = 300}).timeout, std::chrono::milliseconds(200));
}

// The same rule for memory: the smaller of asked and bound, with the default standing in when
// nothing is asked.
TEST_F(Engine, MemoryAskedPastTheBoundIsCapped) {
  struct Case {
    std::optional<std::uint32_t> asked_mb;
    std::uint32_t bound_mb;
    std::uint32_t pages;
  };
  // Pages are MiB times 16. The last row shows that the default is capped as well: 512 MiB under a
  // bound of 8 gives 128 pages.
  const Case cases[] = {
      {4096, HostBounds::kMemoryMaxMb, 1024 * 16},  // 4 GiB asked, 1 GiB given
      {std::nullopt, HostBounds::kMemoryMaxMb, kDefaultMemoryMaxMb * 16},
      {64, HostBounds::kMemoryMaxMb, 64 * 16},
      {4096, 8, 8 * 16},
      {std::nullopt, 8, 8 * 16},
  };
  auto p = chip("greedy", {});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked_mb.value_or(0)) + " asked, bound " + std::to_string(c.bound_mb));
    PluginManifest m = *p.manifest;
    m.wasm->memoryMaxMb = c.asked_mb;
    const InstanceLimits limits = instance_limits(m, HostBounds{.memory_max_mb = c.bound_mb});
    EXPECT_EQ(limits.max_memory_pages, c.pages);
    // Shifting by 16 turns pages into bytes, so 128 pages are 8 MiB. A block may be as large as
    // the chip's memory, up to the block store's own limit.
    EXPECT_EQ(limits.max_block_bytes, std::min<std::uint64_t>(std::uint64_t{c.pages} << 16, abi::BlockStore::kDefaultLimit));
  }
  // The running back end meets the bound: a gigabyte more than it has is
  // refused even though its manifest asks four.
  auto asks_4gib = chip("asks-4gib", {}, {{"memoryMaxMb", 4096}});
  // 16384 pages are 1 GiB, which on top of the memory the module already has goes past the bound.
  // The 16 pages of the next call are 1 MiB and fit.
  EXPECT_EQ(run(asks_4gib, "grow", "16384"), "refused");
  EXPECT_EQ(run(asks_4gib, "grow", "16"), "grown");
}

// Ends a running spin from another thread, once by unload and once by retain with an empty list.
TEST_F(Engine, LettingAChipGoStopsItsRunningCall) {
  // No limit asked: only the owner letting the chip go ends the spin.
  auto p = chip("spinner", {}, {{"timeoutMs", 0}});
  for (bool by_unload : {true, false}) {
    SCOPED_TRACE(by_unload ? "unload" : "retain");
    // On its own thread, because run blocks until the spin ends and the test has to let the chip
    // go meanwhile.
    auto spun = std::async(std::launch::async, [&] { return run(p, "spin"); });
    while (!host_->loaded("spinner")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // loaded() says that the instance is there, not that the export has been entered. The pause
    // gives the call time to get into its loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (by_unload) host_->unload("spinner");
    else host_->retain({});
    ASSERT_EQ(spun.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto r = spun.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("interrupted"), std::string::npos) << r.error();
    EXPECT_EQ(run(p, "count"), "1");  // the next call gets a fresh instance
    // Drops the instance that "count" just built. Otherwise the next round's wait for loaded()
    // would be over before its spin had started.
    host_->unload("spinner");
  }
}

// A call that waits behind a failing one must not run in the instance that failed, nor fail along
// with it.
TEST_F(Engine, ACallWaitingOnAnInstanceThatFailsRunsInTheFreshOne) {
  auto p = chip("flaky", {}, {{"timeoutMs", 1500}});
  // Brings the first instance to 1, so the waiting call can tell them apart: it would get 2 there
  // and gets 1 in a fresh one.
  EXPECT_EQ(run(p, "count"), "1");
  auto spun = std::async(std::launch::async, [&] { return run(p, "spin"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the spin holds the chip's turn
  auto counted = std::async(std::launch::async, [&] { return run(p, "count"); });
  // Returns when the 1500 ms limit ends the spin, about 1200 ms after the second call was started
  // behind it.
  ASSERT_FALSE(spun.get().has_value());
  EXPECT_EQ(counted.get(), "1");
  EXPECT_EQ(run(p, "count"), "2");
}

// Two limits meet here: a block must fit the chip's memory, and an output must also fit a fixed
// ceiling of 64 MiB.
TEST_F(Engine, OutputAndBlocksAreBoundedByTheChipsMemory) {
  auto small = chip("small", {}, {{"memoryMaxMb", 16}});
  auto large = chip("large", {});
  EXPECT_EQ(instance_limits(*small.manifest).max_block_bytes, 16u << 20);
  EXPECT_EQ(instance_limits(*small.manifest).max_output_bytes, 16u << 20);
  // The default memory is 512 MiB, so here the output ceiling is the smaller number.
  EXPECT_EQ(instance_limits(*large.manifest).max_output_bytes, 64u << 20);
  struct Case {
    const InstalledPlugin* chip;
    std::uint64_t bytes;
    std::string error;  // empty: answered
  };
  // 32 MiB is too much for the small chip's 16 MiB, so it fails when the block is allocated. The
  // large chip can allocate 64 MiB and one byte, and fails later, when that is handed over as
  // output.
  const Case cases[] = {
      {&small, 1u << 20, ""},
      {&small, 32u << 20, "cannot allocate a block of 33554432 bytes"},
      {&large, 1u << 20, ""},
      {&large, (64u << 20) + 1, "an output of 67108865 bytes is larger than the limit of 67108864 bytes"},
      {&large, 256u << 20, "an output of 268435456 bytes is larger than the limit of 67108864 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip->id + " " + std::to_string(c.bytes));
    // "big" takes the size of its answer as decimal text.
    auto r = run(*c.chip, "big", std::to_string(c.bytes));
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->size(), c.bytes);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

// Four threads use one instance, whose counter would lose steps or the calls fail if two of them
// ran in it at once.
TEST_F(Engine, CallsIntoOneChipTakeTurns) {
  auto p = chip("turns", {});
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i)
        if (run(p, "count").has_value()) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 100);
  // 4 times 25 calls came before, so 101 means that none was lost and that one instance served
  // them all.
  EXPECT_EQ(run(p, "count"), "101");
}

// A chip whose call is still running cannot be entered again. Waiting for its turn would wait for
// itself, so the request has to fail at once.
TEST_F(Engine, ReentrantRequestsFailAtOnce) {
  auto a = chip("a", {"bus:rpc:b"});
  auto b = chip("b", {"bus:rpc:a"});
  // Builds a bus request without a payload, for targets whose answer does not matter here.
  auto inner = [](const std::string& target, const std::string& method) {
    return nlohmann::json{{"target", target}, {"method", method}}.dump();
  };
  // b asks a while a is idle: served.
  EXPECT_EQ(call(b, "novra_bus_request", R"({"target":"a","method":"echo","payload":[1]})"), "[1]");
  // a asks b, and b asks a back while a's call still runs on this thread.
  std::string relay = std::string("novra_bus_request") + '\0' + inner("a", "echo");
  // The payload is a JSON string with the same bytes call() would build, zero byte included.
  // bus_request passes strings on raw, so b's "call" export gets it as its input and asks a in
  // turn. a's refusal fails b's call, and that fails the outer one.
  auto cycle = call(a, "novra_bus_request", nlohmann::json{{"target", "b"}, {"method", "call"}, {"payload", relay}}.dump());
  ASSERT_FALSE(cycle.has_value());
  EXPECT_NE(cycle.error().find("cannot make reentrant calls into plugin"), std::string::npos) << cycle.error();
  EXPECT_EQ(run(a, "echo", "still works"), "still works");

  auto selfish = chip("self", {"bus:rpc:self"});
  // Refused even with a grant for itself.
  EXPECT_EQ(call(selfish, "novra_bus_request", inner("self", "echo")),
            std::unexpected(std::string("plugin call failed: bus_request: a plugin cannot RPC itself")));
  // Without the grant, the grant is what the error names, so that check comes first.
  EXPECT_EQ(call(a, "novra_bus_request", inner("a", "echo")),
            std::unexpected(std::string("plugin call failed: capability 'bus:rpc:a' not granted to plugin 'a'")));
}

// A host whose submitted calls run on a blocking pool of two threads, so that
// a call holding a thread while it waits would starve every other chip.
class Lines : public Engine {
 protected:
  // Replaces the host the base class made and points the services at the new one. Its last
  // argument is how the host starts submitted work; the log sink is left empty.
  Lines() {
    host_ = std::make_unique<PluginHost>(dir_ / "data/plugins-data", services_, net::GatewayPortProvider{}, PluginLogSink{},
                                         HostBounds{}, [this](std::function<void()> work) { (void)pool_.run_blocking(std::move(work)); });
    services_->host = host_.get();
  }
  // pool_ belongs to this class and host_ to the base, whose members are destroyed later. Without
  // the reset the host would outlive the threads its calls run on.
  ~Lines() override { host_.reset(); }  // before the pool its calls run on

  // Collects outcomes from callbacks. It is held by shared pointer because a callback on a pool
  // thread may still need it when the code that submitted the call has gone on.
  struct Answers {
    std::mutex mutex;  // guards got
    std::condition_variable changed;
    std::vector<std::string> got;
    // Writes an answer as "ok:" and the output, or as the error text, with the tag in front.
    void add(CallOutcome out, const std::string& tag = {}) {
      std::lock_guard lock(mutex);
      got.push_back(tag + (out ? "ok:" + std::string(out->begin(), out->end()) : fmt_plugin_host_error(out.error())));
      changed.notify_all();
    }
    // Returns a copy of what has arrived. After 60 seconds it returns even with fewer than n, so
    // callers check the size; with 0 it is a look at the present state without waiting.
    std::vector<std::string> wait_for(std::size_t n) {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::seconds(60), [&] { return got.size() >= n; });
      return got;
    }
  };
  // Queues a call with empty input and returns without its answer, which arrives in answers with
  // the tag.
  void submit(const InstalledPlugin& p, const std::string& exp, std::shared_ptr<Answers> answers, std::string tag = {}) {
    host_->submit(p, exp, {}, [answers, tag = std::move(tag)](CallOutcome out) { answers->add(std::move(out), tag); });
  }
  static std::size_t count(const std::vector<std::string>& got, std::string_view prefix) {
    return static_cast<std::size_t>(std::count_if(got.begin(), got.end(), [&](const std::string& a) { return a.starts_with(prefix); }));
  }

  platform::Runtime pool_{platform::RuntimeOptions{1, 2}};
};

TEST_F(Lines, QueuedCallsHoldNoThreadAndPastTheBoundAnswerBusyAtOnce) {
  // No limit asked: the spin runs until the chip is let go.
  auto looping = chip("looping", {}, {{"timeoutMs", 0}});
  auto other = chip("other", {});
  auto queued = std::make_shared<Answers>();
  // The bound is 32. Of 70 calls, one runs, 32 wait and 37 are turned away.
  const std::size_t asked = HostBounds::kQueuedCallsMax + 38;  // 70
  for (std::size_t i = 0; i < asked; ++i) submit(looping, "spin", queued);
  // One runs and the line is full; the rest were answered busy as they came.
  const std::string busy = "plugin 'looping' is busy: too many calls are waiting for it";
  EXPECT_EQ(queued->wait_for(asked - 1 - HostBounds::kQueuedCallsMax), std::vector<std::string>(37, busy));
  // The running call is not counted as waiting.
  EXPECT_EQ(host_->waiting("looping"), HostBounds::kQueuedCallsMax);

  // Another chip's calls, submitted and on a thread of their own, answer
  // while the line stays full.
  auto others = std::make_shared<Answers>();
  submit(other, "count", others);
  submit(other, "count", others);
  // The spin holds one of the two pool threads. Were a waiting call to hold the other, these two
  // would not be answered.
  EXPECT_EQ(others->wait_for(2), (std::vector<std::string>{"ok:1", "ok:2"}));
  EXPECT_EQ(run(other, "count"), "3");
  EXPECT_EQ(host_->waiting("looping"), HostBounds::kQueuedCallsMax);
  // Still 37: no waiting call was answered while the other chip worked.
  EXPECT_EQ(queued->wait_for(0).size(), 37u);

  // Letting the chip go answers every call once: the running one interrupted,
  // the waiting ones stopped.
  host_->unload("looping");
  const auto got = queued->wait_for(asked);
  // 37 busy, 32 stopped and one interrupted make 70, so no call is answered twice or forgotten.
  ASSERT_EQ(got.size(), asked);
  EXPECT_EQ(count(got, busy), 37u);
  EXPECT_EQ(count(got, "plugin call failed: the plug-in was stopped"), HostBounds::kQueuedCallsMax);
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& a) { return a.find("interrupted") != std::string::npos; }), 1);
  EXPECT_EQ(host_->waiting("looping"), 0u);
  EXPECT_EQ(run(looping, "count"), "1");
}

// Calls from the pool and from a plain thread share one line per chip, and their place in it is
// shown by the number each one counts.
TEST_F(Lines, SubmittedAndThreadCallsTakeTurnsInTheOrderTheyCame) {
  // Long enough for the line to form behind it on a loaded machine.
  auto p = chip("turns", {}, {{"timeoutMs", 8000}});
  auto answers = std::make_shared<Answers>();
  submit(p, "spin", answers, "spin ");  // holds the turn until its time limit
  for (int i = 1; i <= 3; ++i) submit(p, "count", answers, "call " + std::to_string(i) + " ");
  // Takes the fourth place in the line. The loop below waits until it is there, since otherwise
  // the fifth call could get ahead of it; it also stops if the spin has been answered already.
  auto on_thread = std::async(std::launch::async, [&] { return run(p, "count"); });
  while (host_->waiting("turns") < 4 && answers->wait_for(0).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  submit(p, "count", answers, "call 5 ");
  // The spin fails on its time limit and drops its instance; the rest run in
  // the fresh one, in line order. Answers come back on the pool's threads in
  // any order, so each carries the call it answers.
  EXPECT_EQ(on_thread.get(), "4");
  auto got = answers->wait_for(5);
  ASSERT_EQ(got.size(), 5u);
  // Sorting puts the "call" tags in order and "spin" last, so the spin's answer is at index 4.
  std::sort(got.begin(), got.end());
  EXPECT_TRUE(got[4].starts_with("spin ")) << got[4];
  EXPECT_NE(got[4].find("time limit"), std::string::npos) << got[4];
  got.pop_back();
  // There is no "call 4" because the thread's call got that number.
  EXPECT_EQ(got, (std::vector<std::string>{"call 1 ok:1", "call 2 ok:2", "call 3 ok:3", "call 5 ok:5"}));
}

// stop() is for good: unlike unload, it gives the chip no fresh instance afterwards.
TEST_F(Lines, StoppingFailsTheWaitingCallsEndsTheRunningOneAndRefusesLaterOnes) {
  auto p = chip("spinner", {}, {{"timeoutMs", 0}});
  auto answers = std::make_shared<Answers>();
  // One runs and ten wait. The thread's call makes the waiting ones eleven.
  for (int i = 0; i < 11; ++i) submit(p, "spin", answers);
  auto on_thread = std::async(std::launch::async, [&] { return run(p, "count"); });
  // Eleven wait either way once the thread's call has joined the line; only
  // a built instance says the first spin runs rather than waits for a pool
  // thread, which stopping would fail as quitting.
  while (host_->waiting("spinner") < 11 || !host_->loaded("spinner"))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  host_->stop();
  EXPECT_EQ(on_thread.get(), std::unexpected(std::string("plugin call failed: the program is quitting")));
  // Eleven submitted calls give eleven answers: ten that were waiting and the interrupted one. The
  // thread's call got its own above.
  const auto got = answers->wait_for(11);
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(count(got, "plugin call failed: the program is quitting"), 10u);
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& a) { return a.find("interrupted") != std::string::npos; }), 1);
  EXPECT_EQ(run(p, "count"), std::unexpected(std::string("plugin call failed: the program is quitting")));
  // A submitted call is also answered through its callback after the stop, not dropped silently.
  submit(p, "count", answers);
  EXPECT_EQ(answers->wait_for(12).back(), "plugin call failed: the program is quitting");
}

// Sets up a chain: "held" spins, "relay" waits in its line while keeping its own turn, and "asker"
// asks "relay". The asker must give up after its own 300 ms although both others have an hour.
TEST_F(Lines, AskingABusyChipWaitsNoLongerThanTheAskersOwnTimeLimit) {
  // No limit asked by "held" and "relay", under a bound of an hour: only
  // letting "held" go ends its spin, and "relay" waits in its line till then.
  host_ = std::make_unique<PluginHost>(dir_ / "data/plugins-data", services_, net::GatewayPortProvider{}, PluginLogSink{},
                                       HostBounds{.timeout_max_ms = 60 * 60 * 1000},
                                       [this](std::function<void()> work) { (void)pool_.run_blocking(std::move(work)); });
  // The base fixture's pointer went stale with the host replaced just above.
  services_->host = host_.get();
  auto held = chip("held", {}, {{"timeoutMs", 0}});
  auto relay = chip("relay", {"bus:rpc:held"}, {{"timeoutMs", 0}});
  auto asker = chip("asker", {"bus:rpc:relay"}, {{"timeoutMs", 300}});
  auto spins = std::make_shared<Answers>();
  submit(held, "spin", spins);
  while (!host_->loaded("held")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto relayed = std::async(std::launch::async, [&] { return call(relay, "novra_bus_request", R"({"target":"held","method":"count"})"); });
  // Whatever fails below, "held" is let go before the relay's thread is
  // waited for.
  struct LetGo {
    // let_go is declared after relayed and so is destroyed first. A future from std::async waits
    // for its thread in its destructor, and that thread cannot end while "held" spins.
    PluginHost& host;
    ~LetGo() { host.unload("held"); }
  } let_go{*host_};
  while (host_->waiting("held") < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Stands in the relay's line ahead of the asker, so the test can see that the asker takes away
  // its own place and not this one.
  auto behind = std::make_shared<Answers>();
  submit(relay, "count", behind);
  ASSERT_EQ(host_->waiting("relay"), 1u);

  const std::string request = R"({"target":"relay","method":"count"})";
  // The limit has to hold on both ways into the host, a blocking call and a submitted one.
  for (bool submitted : {false, true}) {
    SCOPED_TRACE(submitted ? "submitted" : "on a thread");
    std::string got;
    if (submitted) {
      auto answers = std::make_shared<Answers>();
      // The same bytes call() builds, since submit takes the raw input.
      std::string input = std::string("novra_bus_request") + '\0' + request;
      host_->submit(asker, "call", std::vector<std::uint8_t>(input.begin(), input.end()),
                    [answers](CallOutcome out) { answers->add(std::move(out)); });
      auto all = answers->wait_for(1);
      ASSERT_EQ(all.size(), 1u) << "the asker waited past its time limit";
      got = all[0];
    } else {
      auto asked = std::async(std::launch::async, [&] { return call(asker, "novra_bus_request", request); });
      // Generous: the asker's limit is 300 ms. Past this "held" is let go,
      // so that an asker waiting for the line fails the test instead of
      // hanging it.
      if (asked.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the asker waited past its time limit";
        host_->unload("held");
      }
      auto r = asked.get();
      got = r ? "ok:" + *r : r.error();
    }
    // The error of a call past its limit, the same as its own spin gets.
    EXPECT_EQ(got, "plugin call failed: time limit exceeded");
    // It left the line; the call that came before it still waits.
    EXPECT_EQ(host_->waiting("relay"), 1u);
    EXPECT_TRUE(spins->wait_for(0).empty()) << "the spin ended";
  }
  // The reference for the text compared above: here the asker uses up the limit in its own loop.
  EXPECT_EQ(run(asker, "spin"), std::unexpected(std::string("plugin call failed: time limit exceeded")));

  // Letting "held" go ends the relay's request; the relay's turn passes to
  // the call behind it, past the place the asker left.
  host_->unload("held");
  // The relay was waiting in the line of "held", so it hears that the plug-in was stopped, while
  // the spin itself is interrupted.
  auto relay_end = relayed.get();
  ASSERT_FALSE(relay_end.has_value());
  EXPECT_NE(relay_end.error().find("the plug-in was stopped"), std::string::npos) << relay_end.error();
  EXPECT_EQ(behind->wait_for(1), std::vector<std::string>{"ok:1"});
  // The second count in the relay. Had either of the asker's timed-out requests still run later,
  // the number would be higher.
  EXPECT_EQ(call(asker, "novra_bus_request", request), "2");
  EXPECT_EQ(spins->wait_for(1).size(), 1u);
}

}  // namespace
}  // namespace novra::plugins
