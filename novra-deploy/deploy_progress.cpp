/*
 * Builds the compact JSON text of one progress event.
 */
#include "novra-deploy/deploy_progress.hpp"

#include "novra-core/json_write.hpp"

namespace novra::deploy {

std::string deploy_progress_json(std::string_view target_id, std::string_view step, std::string_view message,
                                 std::optional<UploadProgress> upload) {
  core::json::Writer w(core::json::Style::Compact);
  w.begin_object().member("targetId", target_id).member("step", step).member("message", message);
  // Both members appear together or not at all, so their presence marks an upload; 0 of 0 is still
  // written.
  if (upload) w.member("sent", upload->sent).member("total", upload->total);
  w.end_object();
  return std::move(w).finish().value_or("");
}

}  // namespace novra::deploy
