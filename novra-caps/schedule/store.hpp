#pragma once
// Saved schedules: one document per schedule in the chip's data store
// collection "__schedules", the document id being the schedule's id. They
// are the only lasting state of schedules; nothing of a running timer is
// saved.
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-caps/schedule/record.hpp"

namespace novra::caps::schedule {

inline constexpr std::string_view kSchedulesCollection = "__schedules";

// Saves the written form, replacing a document of the same id.
[[nodiscard]] std::expected<void, core::ApiError> schedule_persist(const std::filesystem::path& data_root, std::string_view chip_id,
                                                     const ScheduleSpec& schedule);
// In document-id order. A collection that cannot be read loads as empty, and
// documents that are not schedules are left out, each named in `skipped`
// ("<id>: <what is wrong>"); one that is not JSON is renamed aside. A damaged
// document never stops the chip's other schedules.
std::vector<ScheduleSpec> schedules_load(const std::filesystem::path& data_root, std::string_view chip_id,
                                         std::vector<std::string>* skipped = nullptr);
// A document that does not exist is no error.
[[nodiscard]] std::expected<void, core::ApiError> schedule_delete(const std::filesystem::path& data_root, std::string_view chip_id,
                                                    std::string_view id);

}  // namespace novra::caps::schedule
