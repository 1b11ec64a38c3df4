/*
 * Turns a job into a task report by counting the items in an end state and deriving state, label
 * and fraction from those counts.
 */
#include "novra-ingest/ingest_progress.hpp"

#include <fmt/format.h>

namespace novra::ingest {

using core::TaskKind;
using core::TaskProgress;
using core::TaskState;

TaskProgress ingest_progress_of(const IngestJob& job, std::optional<std::string_view> item_name) {
  std::size_t uploaded = 0, done = 0, failed = 0, cancelled = 0;
  for (const IngestItem& item : job.items) {
    switch (item.state) {
      case IngestItemState::uploaded: ++uploaded; break;
      case IngestItemState::done: ++done; break;
      case IngestItemState::failed: ++failed; break;
      case IngestItemState::cancelled: ++cancelled; break;
      default: break;
    }
  }
  const std::size_t finished = uploaded + done + failed + cancelled;
  const std::size_t total = job.items.size();
  TaskProgress p;
  p.id = "ingest:" + job.id;
  p.kind = TaskKind::import;
  // Once nothing is left to run, failed needs a failure and no success: 2 failed and 1 cancelled
  // give failed, 2 failed and 1 done give done.
  if (job.running || finished < total) p.state = TaskState::running;
  else if (failed == 0) p.state = TaskState::done;
  else if (uploaded + done == 0) p.state = TaskState::failed;
  else p.state = TaskState::done;
  // The named item is not counted as finished yet, hence the plus one: 3 finished of 10 shows
  // "Uploading 4 / 10".
  if (item_name) p.label = fmt::format("Uploading {} / {} \u2014 {}", finished + 1, total, *item_name);
  else if (finished < total) p.label = fmt::format("Uploading {} / {}", finished, total);
  else p.label = fmt::format("Uploaded {} of {}", uploaded + done, total);
  // An empty job counts as complete, which avoids dividing by zero.
  p.fraction = total == 0 ? 1.0f : static_cast<float>(finished) / static_cast<float>(total);
  return p;
}

}  // namespace novra::ingest
