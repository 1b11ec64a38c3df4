#pragma once
// The taskProgress report of an ingest job sent to the pages.
#include <optional>
#include <string_view>

#include "src/app/app_handle.hpp"
#include "novra-ingest/ingest_progress.hpp"
#include "novra-ingest/records.hpp"
#include "src/app/engine_event.hpp"

namespace novra::app::caps {

using ingest::IngestItem;
using ingest::IngestItemState;
using ingest::IngestJob;
using ingest::ingest_progress_of;

// Takes no lock; callers release the job table first.
void ingest_progress_emit(const AppHandle& app, const IngestJob& job, std::optional<std::string_view> item_name);

}  // namespace novra::app::caps
