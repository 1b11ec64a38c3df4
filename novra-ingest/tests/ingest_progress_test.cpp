/*
 * Checks how a job's item states become one task progress entry: its state, label and fraction. A
 * table of jobs runs through the same conversion, and the fields that do not depend on the items
 * are checked for every row.
 */
#include "novra-ingest/ingest_progress.hpp"

#include <gtest/gtest.h>

namespace novra::ingest {
namespace {

using core::TaskKind;
using core::TaskProgress;
using core::TaskState;

using S = IngestItemState;

TEST(IngestProgress, StateLabelAndFraction) {
  struct Case {
    std::vector<S> items;
    bool running;
    std::optional<std::string_view> name;
    TaskState state;
    std::string label;
    // An active item counts in the label but not in the fraction: uploaded, hashing, queued gives
    // "2 / 3" but 1/3. Failed needs at least one failure and no upload, so all cancelled is done.
    // No items gives 1.0, not 0/0, and a job marked running stays running even when its items are
    // finished.
    float fraction;
  } cases[] = {
      {{S::uploaded, S::failed, S::queued}, false, std::nullopt, TaskState::running, "Uploading 2 / 3", 2.0f / 3.0f},
      {{S::done, S::done, S::done}, false, std::nullopt, TaskState::done, "Uploaded 3 of 3", 1.0f},
      {{S::failed, S::failed, S::cancelled}, false, std::nullopt, TaskState::failed, "Uploaded 0 of 3", 1.0f},
      {{S::cancelled, S::cancelled, S::cancelled}, false, std::nullopt, TaskState::done, "Uploaded 0 of 3", 1.0f},
      {{S::failed, S::uploaded}, false, std::nullopt, TaskState::done, "Uploaded 1 of 2", 1.0f},
      {{S::uploaded, S::hashing, S::queued}, false, "Chair.png", TaskState::running,
       "Uploading 2 / 3 \u2014 Chair.png", 1.0f / 3.0f},
      {{}, false, std::nullopt, TaskState::done, "Uploaded 0 of 0", 1.0f},
      {{S::done}, true, std::nullopt, TaskState::running, "Uploaded 1 of 1", 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    IngestJob job;
    job.id = "ing-x";
    job.running = c.running;
    for (S s : c.items) {
      IngestItem item;
      item.state = s;
      job.items.push_back(item);
    }
    TaskProgress p = ingest_progress_of(job, c.name);
    EXPECT_EQ(p.id, "ingest:ing-x");
    EXPECT_EQ(p.kind, TaskKind::import);
    EXPECT_EQ(p.state, c.state);
    EXPECT_EQ(p.label, c.label);
    EXPECT_EQ(p.fraction, std::optional<float>(c.fraction));
    // Holds for the failed row too: the state tells of the failure and no error is attached.
    EXPECT_FALSE(p.error);
  }
}

}  // namespace
}  // namespace novra::ingest
