#pragma once
// A knowledge base of its own for the engine's tests: a data root, the index
// loaded from it, chips with chosen grants, the announcements it makes and a
// runtime for its watch task.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "novra-knowledge/knowledge_base.hpp"
#include "novra-stores/paths.hpp"
#include "platform/runtime.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::knowledge::testing {

// Enough words for one chunk of at least 40 characters.
inline std::string prose(const std::string& topic) {
  return "This note is about " + topic + " and holds enough words to be kept as a chunk.";
}

// The revisions the engine announced, from any thread.
class RecordedChanges final : public KnowledgeEvents {
 public:
  void store_changed(std::uint64_t revision) override {
    std::lock_guard lock(mutex_);
    revisions_.push_back(revision);
  }
  // The revisions announced since the last call.
  std::vector<std::uint64_t> taken() {
    std::lock_guard lock(mutex_);
    return std::exchange(revisions_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::uint64_t> revisions_;
};

class KnowledgeEngine : public ::testing::Test {
 protected:
  KnowledgeEngine() : env_("NOVRA_DATA_DIR", (dir_ / "data").c_str()) {
    index_->value = knowledge_store_load(stores::knowledge_dir());
    kb_ = std::make_shared<KnowledgeBase>(KnowledgeDeps{
        .index = index_,
        .events = changes_,
        .chip_grants = [this](std::string_view id) -> std::optional<std::set<std::string>> {
          auto it = grants_.find(id);
          if (it == grants_.end()) return std::nullopt;
          return it->second;
        },
        .runtime = runtime_});
  }
  // The watch task and the watcher's thread end before the folders go.
  ~KnowledgeEngine() override {
    runtime_.shutdown();
    kb_.reset();
  }

  KnowledgeIndex index() {
    std::lock_guard lock(index_->mutex);
    return index_->value;
  }

  novra::testing::ScratchDir dir_;
  novra::testing::ScopedEnv env_;
  std::map<std::string, std::set<std::string>, std::less<>> grants_;
  std::shared_ptr<core::Guarded<KnowledgeIndex>> index_ = std::make_shared<core::Guarded<KnowledgeIndex>>();
  std::shared_ptr<RecordedChanges> changes_ = std::make_shared<RecordedChanges>();
  platform::Runtime runtime_;
  std::shared_ptr<KnowledgeBase> kb_;
};

}  // namespace novra::knowledge::testing
