#pragma once
// A program state for driving the ingest commands: installed chips with a
// name unique to the test,
// the loopback team server and cloud backend, a recording event sink, real
// files to ingest, and a wait for a job's threads to finish.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-plugins/registry.hpp"
#include "novra-stores/paths.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"
#include "src/app/app_state.hpp"
#include "src/caps/ingest_commands.hpp"
#include "src/caps/ingest_start.hpp"
#include "novra-ingest/worker.hpp"
#include "novra-ingest/tests/transfer_fixture.hpp"
#include "novra-cloud/tests/cloud_fixture.hpp"
#include "src/command/command_table.hpp"
#include "novra-log/logging.hpp"
#include "novra-log/log_ring.hpp"
#include "novra-log/test_log.hpp"
#include "src/tests/installed_chip.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/recording_sink.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app::caps::testing {

using ingest::testing::PrivateRoot;

namespace fs = std::filesystem;
using nlohmann::json;

class IngestFixture : public cloud::testing::CloudFixture {
 protected:
  IngestFixture() {
    log::logging_init();
    static int counter = 0;
    const std::string n = std::to_string(++counter);
    lib = "lib" + n;
    other = "other" + n;
    company = "company" + n;
    chip(lib, {"files:library"}, false);
    chip(other, {"files:library"}, false);
    chip(company, {"files:library"}, true);
    chip("bare" + n, {}, false);
    state_->installed->value = plugins::plugins_scan_dirs();
    managed_.manage(state_);
    managed_.manage(cloud);
    app_.chip_grants = [state = state_](std::string_view id) -> std::optional<std::set<std::string>> {
      auto c = find_installed_chip(*state, id);
      if (!c) return std::nullopt;
      return c->manifest ? plugins::plugin_effective_grants(*c->manifest) : std::set<std::string>{};
    };
    hooks_->set_sleep([this](std::uint64_t ms) { slept_.fetch_add(ms + 1); });
    managed_.manage(hooks_);
    managed_.manage(registry_);
    register_ingest_commands(table_);
  }

  void chip(const std::string& id, std::vector<std::string> grants, bool company_storage) {
    json caps = {{"grants", grants}};
    if (company_storage) caps["storage"] = {{"server", "company"}, {"required", true}};
    app::testing::write_installed_chip(stores::plugins_dir(), id, caps);
  }

  void sign_in_team() { state_->server_session->value = ServerSession{team_.base_url(), team_.token()}; }

  std::string run(const std::string& command, const json& args) {
    auto call = app::testing::make_call(command, args.dump());
    EXPECT_TRUE(table_.dispatch(call.request)) << command;
    return app::testing::answer_of(call);
  }
  // The answer's JSON, failing the test for an error answer.
  json ok(const std::string& command, const json& args) {
    std::string answer = run(command, args);
    EXPECT_TRUE(answer.starts_with("ok:")) << command << " " << answer;
    if (!answer.starts_with("ok:")) return nullptr;
    return json::parse(answer.substr(3));
  }
  static std::string err(std::string_view code, std::string_view message, bool retryable = false) {
    return "err:" + json{{"code", code}, {"message", message}, {"retryable", retryable}}.dump();
  }

  // A file with these bytes under the test folder.
  std::string file(const std::string& name, const std::string& bytes) {
    fs::path p = dir_.path() / "in" / name;
    novra::testing::write_file(p, bytes);
    return p.string();
  }

  json start(const json& req, std::optional<std::string> cloud_org = std::nullopt, std::string chip_id = "") {
    json args = {{"pluginId", chip_id.empty() ? lib : chip_id}, {"req", req}};
    if (cloud_org) args["cloudOrg"] = *cloud_org;
    return ok("caps_ingest_start", args);
  }

  // Until the job's thread and lanes are done (or a minute has passed, for a hang).
  void settle(const std::string& job_id) {
    auto control = registry_->control(job_id);
    for (int i = 0; i < 6000; ++i) {
      auto copy = registry_->copy(job_id);
      if (!control->running.load() && (!copy || !copy->running)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "job " << job_id << " did not finish";
  }

  json job_of(const std::string& job_id) {
    auto copy = registry_->copy(job_id);
    if (!copy) return nullptr;
    return json::parse(core::json::to_text(*copy, core::json::Style::Compact).value());
  }

  // Warnings under "caps.ingest" logged since the test began.
  std::vector<std::string> ingest_log() {
    std::vector<std::string> out;
    for (const log::LogRecord& r : log::log_ring().newest(log::kLogRingCapacity))
      if (r.module == "caps.ingest" && r.ts >= static_cast<std::uint64_t>(started_ms_)) out.push_back(r.message);
    return out;
  }

  // The progress events of one job received since the last call.
  std::vector<json> progress_events(const std::string& job_id) {
    std::vector<json> out;
    std::lock_guard lock(seen_mutex_);
    for (auto& [name, payload] : sink_.taken()) {
      json e = json::parse(payload);
      if (e.value("type", "") == "taskProgress") seen_.push_back(e["task"]);
    }
    std::vector<json> rest;
    for (json& task : seen_) (task["id"] == "ingest:" + job_id ? out : rest).push_back(std::move(task));
    seen_ = std::move(rest);
    return out;
  }

  // The events up to the job thread's last one, which follows the end of
  // the running marks that settle() waits for.
  std::vector<json> progress_until_final(const std::string& job_id) {
    std::vector<json> all;
    for (int i = 0; i < 6000; ++i) {
      for (json& e : progress_events(job_id)) all.push_back(std::move(e));
      if (!all.empty() && all.back()["state"] != "running") return all;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no final progress event";
    return all;
  }

  novra::testing::ScratchDir dir_;
  novra::testing::ScopedEnv data_{"NOVRA_DATA_DIR", (dir_.path() / "data").c_str()};
  novra::testing::ScopedEnv home_{"HOME", (dir_.path() / "home").c_str()};
  PrivateRoot root_{dir_.path()};
  novra::testing::FakeTeamServer team_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  ManagedState managed_;
  std::shared_ptr<ingest::IngestHooks> hooks_ = std::make_shared<ingest::IngestHooks>();
  std::shared_ptr<ingest::IngestRegistry> registry_ = std::make_shared<ingest::IngestRegistry>();
  // Shared by every test of the process and never destroyed: a job thread
  // sends its last event after the running marks that settle() waits for.
  static app::testing::RecordingSink& shared_sink() {
    static auto* sink = new app::testing::RecordingSink();
    return *sink;
  }
  app::testing::RecordingSink& sink_ = shared_sink();
  std::mutex seen_mutex_;  // guards seen_
  std::vector<json> seen_;  // events of other jobs, kept for later calls
  ::novra::app::testing::OwnedTaskRuntime app_tasks_;
  AppHandle app_{&sink_, &managed_, app_tasks_.get()};
  CommandTable table_{app_};
  std::atomic<std::uint64_t> slept_{0};
  std::int64_t started_ms_ = core::now_unix_ms();
  std::string lib, other, company;
};

}  // namespace novra::app::caps::testing
