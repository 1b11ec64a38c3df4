/*
 * Answers the chips' knowledge commands by passing them to the running knowledge base and turning
 * results into replies. Registration ties each command name to its argument list, the way it runs
 * and a body; all bodies but publishing are wrapped so that the capability gate is asked first.
 * Bodies read their arguments by name and type, so a changed argument must be changed in the
 * registration too. Those that read the index directly hold its mutex while they do.
 */
#include "src/knowledge/knowledge_commands.hpp"

#include <filesystem>
#include <mutex>

#include "novra-core/knowledge_graph.hpp"
#include "novra-core/try.hpp"
#include "novra-knowledge/knowledge_import.hpp"
#include "novra-knowledge/knowledge_publish.hpp"
#include "novra-knowledge/watched_folders.hpp"
#include "src/app/app_state.hpp"
#include "src/app/chip_gate.hpp"
#include "src/command/command_call.hpp"
#include "src/knowledge/knowledge_base_of.hpp"

namespace novra::app::knowledge {
namespace {

namespace json = core::json;
namespace engine = ::novra::knowledge;

// The folder as a chip sees it: the time is in Unix milliseconds, not the stored date type. The
// member names written below are the reply's keys, so renaming one changes what chips receive.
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

// Runs the gate, then the body.
template <typename F>
CommandBody gated(F body) {
  // The body is moved into the returned function, which therefore depends on nothing local to this
  // call. A refusal by the gate becomes the command's own error and the body is not run. The gate
  // reads "pluginId", so each command wrapped here must declare that argument.
  return [body = std::move(body)](CommandCall& c) -> CommandResult {
    TRY(chip_gate(c.app(), c.get<std::string>("pluginId"), "knowledge:read"));
    return body(c);
  };
}

CommandResult knowledge_folders(CommandCall& c) {
  // Filled with copies under the lock; the reply is written after the lock is released.
  std::vector<WatchedFolderView> views;
  {
    auto& knowledge = knowledge_base_of(c.app()).index();
    std::lock_guard lock(knowledge.mutex);
    for (const auto& f : knowledge.value.folders) views.push_back(watched_folder_view(f));
  }
  return reply_json(views);
}

CommandResult knowledge_remove_doc(CommandCall& c) {
  TRY(engine::knowledge_remove_document(knowledge_base_of(c.app()), c.get<std::string>("id")));
  return Reply::null();
}

CommandResult knowledge_remove_folder(CommandCall& c) {
  TRY(engine::knowledge_remove_folder(knowledge_base_of(c.app()), c.get<std::string>("id")));
  return Reply::null();
}

CommandResult knowledge_graph(CommandCall& c) {
  core::KnowledgeGraph graph;
  {
    auto& knowledge = knowledge_base_of(c.app()).index();
    std::lock_guard lock(knowledge.mutex);
    // The graph is built from the live documents, so the lock must cover the whole build. Only the
    // finished graph is turned into JSON outside it.
    graph = core::knowledge_build_graph(knowledge.value.documents(), c.get<std::string>("mode"));
  }
  return Reply::json_text(core::knowledge_graph_to_json(graph).dump());
}

CommandResult knowledge_import_file(CommandCall& c) {
  const std::filesystem::path path(c.get<std::string>("path"));
  // Tested by name before any extraction, so an unsupported file is answered as an invalid
  // argument.
  if (!engine::knowledge_is_supported_file(path))
    return std::unexpected(core::api_error_invalid_argument("unsupported file type", std::nullopt));
  auto doc = TRY(engine::knowledge_extract_document(knowledge_base_of(c.app()), path, std::nullopt, true));
  // Replies with a summary, not with the whole extracted document.
  return reply_json(core::knowledge_doc_summary(doc));
}

CommandResult knowledge_add_folder(CommandCall& c) {
  auto folder = TRY(engine::knowledge_add_folder(knowledge_base_of(c.app()), c.get<std::string>("path")));
  return reply_json(watched_folder_view(folder));
}

CommandResult knowledge_publish(CommandCall& c) {
  // The chip's id goes along with the documents because this command has no gate in front of it,
  // and the grant has to be tested for that chip.
  TRY(engine::knowledge_publish(knowledge_base_of(c.app()), c.get<std::string>("pluginId"),
                                c.get<std::vector<engine::KnowledgeSource>>("docs")));
  return Reply::null();
}

}  // namespace

void register_knowledge_commands(CommandTable& table) {
  const ArgSpec plugin{"pluginId", ArgKind::text};
  // Shared by the commands that run synchronously; the asynchronous ones below are registered
  // without this state requirement.
  const auto needs_app_state = state_of<AppState>("AppState");
  table.add(CommandDef{.name = "caps_knowledge_folders", .args = {plugin}, .state = needs_app_state,
                       .runs = Runs::sync, .body = gated(knowledge_folders)});
  table.add(CommandDef{.name = "caps_knowledge_remove_doc", .args = {plugin, {"id", ArgKind::text}},
                       .state = needs_app_state, .runs = Runs::sync, .body = gated(knowledge_remove_doc)});
  table.add(CommandDef{.name = "caps_knowledge_remove_folder", .args = {plugin, {"id", ArgKind::text}},
                       .state = needs_app_state, .runs = Runs::sync, .body = gated(knowledge_remove_folder)});
  table.add(CommandDef{.name = "caps_knowledge_graph", .args = {plugin, {"mode", ArgKind::text}},
                       .state = needs_app_state, .runs = Runs::sync, .body = gated(knowledge_graph)});
  // Importing, adding a folder and publishing run asynchronously, unlike the lookups and removals
  // above.
  table.add(CommandDef{.name = "caps_knowledge_import_file", .args = {plugin, {"path", ArgKind::text}},
                       .runs = Runs::async, .body = gated(knowledge_import_file)});
  table.add(CommandDef{.name = "caps_knowledge_add_folder", .args = {plugin, {"path", ArgKind::text}},
                       .runs = Runs::async, .body = gated(knowledge_add_folder)});
  // The decoder turns the "docs" list into the vector of sources that the body asks for, so its
  // result type and the type in the body must stay the same.
  table.add(CommandDef{.name = "caps_knowledge_publish",
                       .args = {plugin, {"docs", ArgKind::list, false, decode_with(engine::read_knowledge_sources)}},
                       .runs = Runs::async, .body = knowledge_publish});
}

}  // namespace novra::app::knowledge
