/*
 * Writes a task's progress as one JSON object, taking the texts of both enums from tables indexed
 * by the enumerator's value.
 */
#include "novra-core/task_progress.hpp"

#include <array>

namespace novra::core {

std::string_view task_kind_json(TaskKind kind) {
  // The order must follow TaskKind: import has the value 1 and so picks "import". A value past the
  // end makes at() throw std::out_of_range.
  static constexpr std::array<std::string_view, 5> kNames = {"knowledgeIndex", "import", "artistVaultScan",
                                                             "artistVaultHydrate", "pluginInstall"};
  return kNames.at(static_cast<std::size_t>(kind));
}

std::string_view task_state_json(TaskState state) {
  static constexpr std::array<std::string_view, 3> kNames = {"running", "done", "failed"};
  return kNames.at(static_cast<std::size_t>(state));
}

void write_json(json::Writer& w, const TaskProgress& t) {
  w.begin_object()
      .member("id", t.id)
      .member("kind", task_kind_json(t.kind))
      .member("label", t.label)
      .member_opt("fraction", t.fraction)
      .member("state", task_state_json(t.state))
      .member_opt("error", t.error)
      .end_object();
}

}  // namespace novra::core
