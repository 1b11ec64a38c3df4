#include "src/caps/ingest_progress.hpp"

namespace novra::app::caps {

void ingest_progress_emit(const AppHandle& app, const IngestJob& job, std::optional<std::string_view> item_name) {
  if (!app.events) return;
  emit_engine_event(*app.events, event::TaskProgressed{ingest_progress_of(job, item_name)});
}

}  // namespace novra::app::caps
