#pragma once
// A running application for the knowledge commands' tests: a data root of
// its own, installed chips with chosen grants, AppState with the knowledge
// index loaded from the data root, the knowledge base over it, an event
// recorder and the knowledge commands in a table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "novra-plugins/manifest.hpp"
#include "novra-plugins/registry.hpp"
#include "novra-stores/paths.hpp"
#include "testing/file_bytes.hpp"
#include "testing/pdf_pages.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"
#include "src/app/app_state.hpp"
#include "src/command/command_table.hpp"
#include "novra-knowledge/folder_reconcile.hpp"
#include "novra-knowledge/knowledge_base.hpp"
#include "novra-knowledge/knowledge_import.hpp"
#include "novra-knowledge/knowledge_publish.hpp"
#include "novra-knowledge/knowledge_store.hpp"
#include "novra-knowledge/tests/knowledge_fixture.hpp"
#include "src/knowledge/knowledge_commands.hpp"
#include "src/knowledge/knowledge_events_sink.hpp"
#include "src/tests/installed_chip.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/recording_sink.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app::knowledge {

using KnowledgeBase = ::novra::knowledge::KnowledgeBase;
using ::novra::knowledge::KnowledgeStore;
using ::novra::knowledge::WalkedFile;
using ::novra::knowledge::knowledge_content_hash;
using ::novra::knowledge::knowledge_new_document;
using ::novra::knowledge::knowledge_store_load;

namespace testing {

using novra::testing::write_pdf;
using ::novra::knowledge::testing::prose;

class KnowledgeApp : public ::testing::Test {
 protected:
  KnowledgeApp() : env_("NOVRA_DATA_DIR", (dir_ / "data").c_str()) {
    chip("reader", {"knowledge:read"});
    chip("writer", {"knowledge:doc"});
    chip("other", {"knowledge:doc"});
    chip("bare", {});
    state_ = std::make_shared<AppState>();
    state_->installed->value = plugins::plugins_scan_dirs();
    state_->shared->knowledge->value = knowledge_store_load(stores::knowledge_dir());
    managed_.manage(state_);
    app_.events = &sink_;
    app_.chip_grants = [state = state_](std::string_view id) -> std::optional<std::set<std::string>> {
      auto c = find_installed_chip(*state, id);
      if (!c) return std::nullopt;
      return c->manifest ? plugins::plugin_effective_grants(*c->manifest) : std::set<std::string>{};
    };
    kb_ = std::make_shared<KnowledgeBase>(::novra::knowledge::KnowledgeDeps{
        .index = state_->shared->knowledge,
        .events = std::make_shared<KnowledgeEventsToPages>(&sink_),
        .chip_grants = app_.chip_grants,
        .runtime = app_tasks_.get()->runtime()});
    managed_.manage(kb_);
    register_knowledge_commands(table_);
  }

  ~KnowledgeApp() override {
    // The watch task and the watcher's thread tell this fixture's sink; they end first.
    app_tasks_.stop();
    std::unique_ptr<platform::FileWatcher> w;
    {
      std::lock_guard lock(kb_->watcher().watcher_mutex);
      w = std::move(kb_->watcher().watcher);
    }
  }

  void chip(const std::string& id, std::vector<std::string> grants) {
    app::testing::write_installed_chip(stores::plugins_dir(), id, {{"grants", grants}});
  }

  std::string run(const std::string& command, nlohmann::json args, const std::string& chip_id = "reader") {
    if (!args.contains("pluginId")) args["pluginId"] = chip_id;
    auto call = app::testing::make_call(command, args.dump());
    EXPECT_TRUE(table_.dispatch(call.request)) << command;
    return app::testing::answer_of(call);
  }
  nlohmann::json ok(const std::string& command, nlohmann::json args, const std::string& chip_id = "reader") {
    std::string answer = run(command, std::move(args), chip_id);
    EXPECT_TRUE(answer.starts_with("ok:")) << command << ": " << answer;
    if (!answer.starts_with("ok:")) return nullptr;
    return nlohmann::json::parse(answer.substr(3));
  }

  // `run` for a call that meets the FIFO `fifo`: a call still waiting on it
  // after ten seconds is a failure, and the FIFO is then opened for writing
  // and closed, so that the reader sees its end and the test ends.
  std::string run_beside_fifo(const std::filesystem::path& fifo, const std::string& command, nlohmann::json args) {
    auto answer = std::async(std::launch::async, [&] { return run(command, args); });
    if (answer.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      ADD_FAILURE() << command << " is still waiting on " << fifo;
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    return answer.get();
  }

  // The storeChanged revisions sent since the last call.
  std::vector<std::uint64_t> store_changes() {
    std::vector<std::uint64_t> out;
    for (auto& [name, payload] : sink_.taken()) {
      if (name != "engine-event") continue;
      auto j = nlohmann::json::parse(payload);
      if (j["type"] == "storeChanged" && j["store"] == "knowledge") out.push_back(j["revision"].get<std::uint64_t>());
    }
    return out;
  }

  KnowledgeStore index() {
    std::lock_guard lock(state_->shared->knowledge->mutex);
    return state_->shared->knowledge->value;
  }
  // A copy of the held documents, for loops over them.
  std::vector<core::KnowledgeDocument> documents() { return index().documents(); }
  std::filesystem::path docs_dir() const { return stores::knowledge_dir() / "docs"; }

  novra::testing::ScratchDir dir_;
  novra::testing::ScopedEnv env_;
  std::shared_ptr<AppState> state_;
  app::testing::RecordingSink sink_;
  ManagedState managed_;
  ::novra::app::testing::OwnedTaskRuntime app_tasks_;
  AppHandle app_{nullptr, &managed_, app_tasks_.get()};
  CommandTable table_{app_};
  std::shared_ptr<KnowledgeBase> kb_;
};

}  // namespace testing
}  // namespace novra::app::knowledge
