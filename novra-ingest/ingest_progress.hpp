#pragma once
// The taskProgress report of an ingest job, computed afresh from a copy of
// the job each time.
#include <optional>
#include <string_view>

#include "novra-core/task_progress.hpp"
#include "novra-ingest/records.hpp"

namespace novra::ingest {

core::TaskProgress ingest_progress_of(const IngestJob& job, std::optional<std::string_view> item_name);

}  // namespace novra::ingest
