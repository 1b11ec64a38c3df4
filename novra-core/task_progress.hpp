#pragma once
// The progress of a long task as the pages show it: what kind of task, a
// label, how far it is, and how it ended.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/json_write.hpp"

namespace novra::core {

enum class TaskKind : std::uint8_t { knowledgeIndex, import, artistVaultScan, artistVaultHydrate, pluginInstall };
enum class TaskState : std::uint8_t { running, done, failed };

struct TaskProgress {
  std::string id;
  TaskKind kind = TaskKind::import;
  std::string label;
  std::optional<float> fraction;  // not finite: written as null
  TaskState state = TaskState::running;
  std::optional<std::string> error;
};

std::string_view task_kind_json(TaskKind kind);
std::string_view task_state_json(TaskState state);

void write_json(json::Writer& w, const TaskProgress& t);

}  // namespace novra::core
