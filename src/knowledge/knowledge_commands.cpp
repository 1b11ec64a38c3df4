#include "src/knowledge/knowledge_commands.hpp"

#include <filesystem>
#include <mutex>

#include "novra-core/ids.hpp"
#include "novra-core/knowledge_graph.hpp"
#include "novra-stores/knowledge_files.hpp"
#include "novra-stores/paths.hpp"
#include "src/app/app_state.hpp"
#include "src/app/chip_gate.hpp"
#include "src/command/command_call.hpp"
#include "src/knowledge/folder_reconcile.hpp"
#include "src/knowledge/knowledge_import.hpp"
#include "src/knowledge/knowledge_publish.hpp"
#include "src/knowledge/knowledge_store.hpp"
#include "src/knowledge/watcher_state.hpp"
#include "src/app/path_text.hpp"
#include "novra-core/try.hpp"

namespace novra::app::knowledge {
namespace {

namespace json = core::json;
namespace fs = std::filesystem;
using core::ApiErrorCode;

struct WatchedFolderView {
  std::string id;
  std::string path;
  std::int64_t addedAt = 0;
};
WatchedFolderView watched_folder_view(const core::WatchedFolder& f) {
  return WatchedFolderView{f.id, f.path, core::datetime_to_unix_ms(f.addedAt)};
}
void write_json(json::Writer& w, const WatchedFolderView& v) {
  w.begin_object().member("id", v.id).member("path", v.path).member("addedAt", v.addedAt).end_object();
}

core::ApiError store_failure(const stores::StoreError& e) {
  return core::api_error_io(stores::store_error_display(e), std::nullopt);
}

std::shared_ptr<AppState> app_state(const CommandCall& c) { return c.app().state->get<AppState>(); }

// Runs the gate, then the body.
template <typename F>
CommandBody gated(F body) {
  return [body = std::move(body)](CommandCall& c) -> CommandResult {
    TRY(chip_gate(c.app(), c.get<std::string>("pluginId"), "knowledge:read"));
    return body(c);
  };
}

CommandResult knowledge_folders(CommandCall& c) {
  std::vector<WatchedFolderView> views;
  {
    auto& knowledge = app_state(c)->shared->knowledge;
    std::lock_guard lock(knowledge.mutex);
    for (const auto& f : knowledge.value.folders) views.push_back(watched_folder_view(f));
  }
  return reply_json(views);
}

// Copies are named "<id>.<ext>"; an empty id would match every copy.
void delete_copies(std::string_view id) {
  if (id.empty()) return;
  std::error_code ec;
  fs::directory_iterator it(stores::knowledge_dir() / "docs", ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    if (!path_text(it->path().filename()).starts_with(id)) continue;
    std::error_code st;
    if (it->is_directory(st)) continue;
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
}

CommandResult knowledge_remove_doc(CommandCall& c) {
  const std::string& id = c.get<std::string>("id");
  std::expected<bool, stores::StoreError> removed;
  {
    auto& knowledge = app_state(c)->shared->knowledge;
    std::lock_guard lock(knowledge.mutex);
    removed = knowledge_store_remove_doc(knowledge.value, id);
  }
  if (!removed) return std::unexpected(store_failure(removed.error()));
  if (!*removed) return Reply::null();
  delete_copies(id);
  knowledge_emit_changed(c.app());
  return Reply::null();
}

CommandResult knowledge_remove_folder(CommandCall& c) {
  const std::string& id = c.get<std::string>("id");
  auto& knowledge = app_state(c)->shared->knowledge;
  std::optional<std::string> path;
  {
    std::lock_guard lock(knowledge.mutex);
    for (const auto& f : knowledge.value.folders)
      if (f.id == id) {
        path = f.path;
        break;
      }
  }
  std::expected<void, stores::StoreError> removed;
  {
    std::lock_guard lock(knowledge.mutex);
    removed = knowledge_store_remove_folder(knowledge.value, id);
  }
  if (!removed) return std::unexpected(store_failure(removed.error()));
  if (path) knowledge_unwatch_folder(c.app(), *path);
  knowledge_emit_changed(c.app());
  return Reply::null();
}

CommandResult knowledge_graph(CommandCall& c) {
  core::KnowledgeGraph graph;
  {
    auto& knowledge = app_state(c)->shared->knowledge;
    std::lock_guard lock(knowledge.mutex);
    graph = core::knowledge_build_graph(knowledge.value.documents, c.get<std::string>("mode"));
  }
  return Reply::json_text(core::knowledge_graph_to_json(graph).dump());
}

CommandResult knowledge_import_file(CommandCall& c) {
  const fs::path path(c.get<std::string>("path"));
  if (!knowledge_is_supported_file(path))
    return std::unexpected(core::api_error_invalid_argument("unsupported file type", std::nullopt));
  auto doc = TRY(knowledge_extract_document(c.app(), path, std::nullopt, true));
  return reply_json(core::knowledge_doc_summary(doc));
}

CommandResult knowledge_add_folder(CommandCall& c) {
  const std::string& path = c.get<std::string>("path");
  std::error_code ec;
  if (!fs::is_directory(fs::path(path), ec))
    return std::unexpected(core::api_error_invalid_argument("not a folder", std::nullopt));
  core::WatchedFolder folder{core::new_uuid_string(), path, core::datetime_from_unix_ms(core::now_unix_ms())};
  {
    auto& knowledge = app_state(c)->shared->knowledge;
    std::lock_guard lock(knowledge.mutex);
    auto& folders = knowledge.value.folders;
    auto same = std::ranges::find(folders, path, &core::WatchedFolder::path);
    if (same != folders.end()) {
      folder = *same;
    } else {
      folders.push_back(folder);
      auto saved = stores::knowledge_save_folders(folders, knowledge.value.folders_path);
      if (!saved) return std::unexpected(store_failure(saved.error()));
    }
  }
  knowledge_watch_folder(c.app(), folder.path);
  knowledge_emit_changed(c.app());
  knowledge_reconcile_folder(c.app(), folder);
  return reply_json(watched_folder_view(folder));
}

CommandResult knowledge_publish(CommandCall& c) {
  TRY(caps_knowledge_publish(c.app(), c.get<std::string>("pluginId"),
                             c.get<std::vector<KnowledgeSource>>("docs")));
  return Reply::null();
}

}  // namespace

void register_knowledge_commands(CommandTable& table) {
  const ArgSpec plugin{"pluginId", ArgKind::text};
  const auto needs_app_state = state_of<AppState>("AppState");
  table.add(CommandDef{.name = "caps_knowledge_folders", .args = {plugin}, .state = needs_app_state,
                       .runs = Runs::sync, .body = gated(knowledge_folders)});
  table.add(CommandDef{.name = "caps_knowledge_remove_doc", .args = {plugin, {"id", ArgKind::text}},
                       .state = needs_app_state, .runs = Runs::sync, .body = gated(knowledge_remove_doc)});
  table.add(CommandDef{.name = "caps_knowledge_remove_folder", .args = {plugin, {"id", ArgKind::text}},
                       .state = needs_app_state, .runs = Runs::sync, .body = gated(knowledge_remove_folder)});
  table.add(CommandDef{.name = "caps_knowledge_graph", .args = {plugin, {"mode", ArgKind::text}},
                       .state = needs_app_state, .runs = Runs::sync, .body = gated(knowledge_graph)});
  table.add(CommandDef{.name = "caps_knowledge_import_file", .args = {plugin, {"path", ArgKind::text}},
                       .runs = Runs::async, .body = gated(knowledge_import_file)});
  table.add(CommandDef{.name = "caps_knowledge_add_folder", .args = {plugin, {"path", ArgKind::text}},
                       .runs = Runs::async, .body = gated(knowledge_add_folder)});
  table.add(CommandDef{.name = "caps_knowledge_publish",
                       .args = {plugin, {"docs", ArgKind::list, false, decode_with(read_knowledge_sources)}},
                       .runs = Runs::async, .body = knowledge_publish});
}

}  // namespace novra::app::knowledge
