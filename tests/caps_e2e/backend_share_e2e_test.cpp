// Chip back ends on the real program, headless: one chip's calls queued
// behind a looping export leave other chips' calls and the program's blocking
// commands answering, its line is bounded, a manifest's memory ask is capped,
// and the program ends soon after SIGTERM however many calls wait.
#include <sys/wait.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "novra-plugins/plugin_host.hpp"
#include "src/tests/headless_program.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra {
namespace {
using json = nlohmann::json;
using namespace std::chrono_literals;
using app::testing::HeadlessProgram;

// A chip with the engine's test back end, installed as an installation leaves it.
void install_backend_chip(const std::filesystem::path& data, const std::string& id, const json& wasm_extra) {
  const auto folder = data / "plugins" / id / "1.0.0";
  std::filesystem::create_directories(folder);
  novra::testing::write_file(folder / "index.html", "<!doctype html>");
  std::filesystem::copy_file(NOVRA_TEST_CHIP, folder / "logic.wasm", std::filesystem::copy_options::overwrite_existing);
  json wasm = {{"exports", {"spin", "count", "try_grow"}}, {"capabilities", json::array()}};
  for (const auto& [k, v] : wasm_extra.items()) wasm[k] = v;
  const json manifest = {{"schemaVersion", 1}, {"id", id}, {"version", "1.0.0"}, {"engineApiRange", "0.28.0"},
                         {"entry", {{"ui", "index.html"}, {"wasm", "logic.wasm"}}}, {"wasm", wasm}};
  novra::testing::write_file(folder / "manifest.json", manifest.dump());
}

json call_args(const std::string& chip, const std::string& func, json payload = nullptr) {
  return {{"pluginId", chip}, {"func", func}, {"payload", std::move(payload)}};
}

// Answers of calls sent at once from threads of their own.
class Flood {
 public:
  Flood(const HeadlessProgram& program, std::size_t n, const json& args) {
    for (std::size_t i = 0; i < n; ++i)
      threads_.emplace_back([this, &program, args] { add(program.call("plugin_call", args)); });
  }
  ~Flood() {
    for (auto& t : threads_) t.join();
  }
  // Waits until `n` answers that start with `prefix` have come, or a minute.
  std::size_t wait_for(std::string_view prefix, std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] { return count(prefix) >= n; });
    return count(prefix);
  }

 private:
  void add(std::string answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
    changed_.notify_all();
  }
  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& a : answers_) n += a.starts_with(prefix);
    return n;
  }
  std::mutex mutex_;  // guards answers_
  std::condition_variable changed_;
  std::vector<std::string> answers_;
  std::vector<std::thread> threads_;
};

constexpr std::string_view kBusy =
    R"(err:{"code":"busy","message":"plugin 'looper' is busy: too many calls are waiting for it","retryable":true})";

class BackendShare : public ::testing::Test {
 protected:
  // `settings`, when given, is the settings document the program starts with.
  void start(const json& settings = nullptr) {
    // Ten minutes a call and four gigabytes asked: the program's bounds hold.
    install_backend_chip(data_, "looper", {{"timeoutMs", 600000}, {"memoryMaxMb", 4096}});
    install_backend_chip(data_, "other", json::object());
    if (!settings.is_null()) novra::testing::write_file(data_ / "settings.json", settings.dump());
    // A runtime folder of its own: programs of other tests hold their own
    // single-instance guard.
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    program_ = std::make_unique<HeadlessProgram>(
        NOVRA_PROGRAM, data_, std::vector<platform::EnvOverride>{{"XDG_RUNTIME_DIR", runtime_.string()}}, 120s);
    const json modules = {{"modules", {{{"id", "looper"}}, {{"id", "other"}}}}, {"source", "catalog"}};
    EXPECT_TRUE(program_->call("set_active_modules", {{"set", modules}}).starts_with("ok:"));
  }

  novra::testing::ScratchDir scratch_;
  std::filesystem::path data_ = scratch_.path() / "data";
  std::filesystem::path runtime_ = scratch_.path() / "runtime";
  std::unique_ptr<HeadlessProgram> program_;
};

TEST_F(BackendShare, OneChipsFullLineLeavesOtherChipsAndBlockingCommandsAnswering) {
  start();
  // A gigabyte more than it has is refused, though the manifest asks four.
  EXPECT_EQ(program_->call("plugin_call", call_args("looper", "try_grow", 16384)), "ok:false");
  EXPECT_EQ(program_->call("plugin_call", call_args("looper", "try_grow", 16)), "ok:true");

  const std::size_t queued = novra::plugins::HostBounds::kQueuedCallsMax;
  {
    Flood flood(*program_, 70, call_args("looper", "spin"));
    // One runs, the line fills, the rest are told at once to come back.
    ASSERT_EQ(flood.wait_for(kBusy, 70 - 1 - queued), 70 - 1 - queued);

    const auto doc = scratch_.path() / "notes.txt";
    novra::testing::write_file(doc, "kick-off notes\n");
    EXPECT_EQ(program_->call("plugin_call", call_args("other", "count")), "ok:1");
    EXPECT_EQ(program_->call("extract_document_text", {{"path", doc.string()}}), R"(ok:"kick-off notes\n")");
    // ...while the line is still full.
    EXPECT_EQ(program_->call("plugin_call", call_args("looper", "count")), kBusy);
    EXPECT_EQ(flood.wait_for(kBusy, 0), 70 - 1 - queued);

    // Switching the chip off answers what waits for it.
    EXPECT_TRUE(program_->call("set_active_modules", {{"set", {{"modules", {{{"id", "other"}}}}, {"source", "catalog"}}}})
                    .starts_with("ok:"));
    EXPECT_EQ(flood.wait_for(R"(err:{"code":"pluginFailed","message":"plugin call failed: the plug-in was stopped")", queued), queued);
  }
  EXPECT_EQ(program_->call("plugin_call", call_args("other", "count")), "ok:2");
}

TEST_F(BackendShare, SigtermWithCallsQueuedEndsTheProgramSoon) {
  start({{"backendMemoryMaxMb", 8}});
  // The setting's bound: 8 MiB in all.
  EXPECT_EQ(program_->call("plugin_call", call_args("looper", "try_grow", 200)), "ok:false");
  EXPECT_EQ(program_->call("plugin_call", call_args("looper", "try_grow", 16)), "ok:true");
  Flood flood(*program_, 40, call_args("looper", "spin"));
  ASSERT_EQ(flood.wait_for(kBusy, 40 - 1 - novra::plugins::HostBounds::kQueuedCallsMax),
            40 - 1 - novra::plugins::HostBounds::kQueuedCallsMax);
  // The running call would go on for a minute, and 32 more wait behind it.
  const std::optional<int> status = program_->terminate(5s);
  ASSERT_TRUE(status.has_value()) << "still running 5 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
}

}  // namespace
}  // namespace novra
