/*
 * Keeps schedules as documents in the chip's data store, using the JSON conversions of the record
 * code. Saving and deleting turn a store failure into an internal ApiError with a prefix naming
 * the operation, while loading reports no error and returns what it could read.
 */
#include "novra-caps/schedule/store.hpp"

#include "novra-caps/data_store.hpp"

namespace novra::caps::schedule {

using core::ApiError;
using core::ApiErrorCode;

// The schedule is encoded before the store is called, so one that cannot be written as JSON leaves
// any saved document as it was.
std::expected<void, ApiError> schedule_persist(const std::filesystem::path& data_root, std::string_view chip_id,
                                               const ScheduleSpec& schedule) {
  auto body = schedule_spec_to_json(schedule);
  if (!body) return std::unexpected(core::api_error_internal("encode schedule: " + caps::fmt_cap_error(body.error())));
  auto put = caps::data_store_put(data_root, chip_id, kSchedulesCollection, schedule.id, *body);
  if (!put)
    return std::unexpected(core::api_error_internal("schedule persist: " + caps::fmt_cap_error(put.error())));
  return {};
}

std::vector<ScheduleSpec> schedules_load(const std::filesystem::path& data_root, std::string_view chip_id,
                                         std::vector<std::string>* skipped) {
  std::vector<caps::DamagedDoc> damaged;
  auto docs = caps::data_store_query_salvage(data_root, chip_id, kSchedulesCollection, damaged);
  // This returns before `skipped` is filled, so the caller cannot tell an unreadable collection
  // from an empty one.
  if (!docs) return {};
  if (skipped)
    for (const caps::DamagedDoc& doc : damaged) skipped->push_back(doc.id + ": " + caps::fmt_cap_error(doc.error));
  std::vector<ScheduleSpec> loaded;
  for (const caps::DataDoc& doc : *docs) {
    // A document can be sound JSON and still not be a schedule. Those are noted after the damaged
    // ones, so `skipped` is not in document order overall.
    auto schedule = schedule_spec_from_json(doc.body);
    if (schedule) loaded.push_back(std::move(*schedule));
    else if (skipped) skipped->push_back(doc.id + ": not a schedule: " + caps::fmt_cap_error(schedule.error()));
  }
  return loaded;
}

std::expected<void, ApiError> schedule_delete(const std::filesystem::path& data_root, std::string_view chip_id,
                                              std::string_view id) {
  auto removed = caps::data_store_delete(data_root, chip_id, kSchedulesCollection, id);
  if (!removed)
    return std::unexpected(core::api_error_internal("schedule delete: " + caps::fmt_cap_error(removed.error())));
  return {};
}

}  // namespace novra::caps::schedule
