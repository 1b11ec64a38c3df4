#pragma once
// The taskProgress report of an ingest job, computed afresh from a copy of
// the job each time.
#include <optional>
#include <string_view>

#include "src/app/app_handle.hpp"
#include "novra-ingest/records.hpp"
#include "src/app/engine_event.hpp"

namespace novra::app::caps {

using ingest::IngestItem;
using ingest::IngestItemState;
using ingest::IngestJob;

TaskProgress ingest_progress_of(const IngestJob& job, std::optional<std::string_view> item_name);
// Takes no lock; callers release the job table first.
void ingest_progress_emit(const AppHandle& app, const IngestJob& job, std::optional<std::string_view> item_name);

}  // namespace novra::app::caps
