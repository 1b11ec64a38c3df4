/*
 * Answers a group of engine commands from the shared application state. The bodies that read
 * AppShared copy what they need while holding the matching mutex and build the JSON reply after
 * releasing it, so serialising does not hold a lock. set_active_modules is the body here that
 * changes state: its argument is decoded by read_active_module_set, the new set goes to disk, then
 * into memory, and the hooks and the event follow once the lock is free. The write_json overloads
 * shape the replies, and register_core_commands ties names, arguments and bodies together.
 */
#include "src/command/core_commands.hpp"

#include "novra-core/knowledge_graph.hpp"
#include "novra-core/timefmt.hpp"
#include "src/app/app_state.hpp"
#include "src/app/build_constants.hpp"
#include "src/app/chip_gate.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/app/engine_event.hpp"
#include "novra-core/try.hpp"

namespace novra::app {

namespace json = core::json;

// Opens the value as a record over the three known field names and reads them in turn. The first
// TRY that fails returns its error at once, so a caller gets a complete set or an error, not a
// half-filled one.
json::Result<ActiveModuleSet> read_active_module_set(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"modules", "source", "catalogRevision"};
  auto r = TRY(json::Record::open(v, "ActiveModuleSet", kFields));
  ActiveModuleSet set;
  // The list reader applies stores::read_active_module to the elements, so one malformed module
  // rejects the whole argument.
  set.modules = TRY(r.required_with("modules", [](json::ValueRef list) {
    return json::read_list(list, stores::read_active_module);
  }));
  set.source = TRY(r.required<std::string>("source"));
  set.catalogRevision = TRY(r.optional<std::uint64_t>("catalogRevision"));
  return set;
}

namespace {

// Carries no data: the reply has the single member appConfig, written from a default-constructed
// AppConfig. That is why get_host_config needs no state and no lock.
struct HostConfig {};
void write_json(json::Writer& w, const HostConfig&) { w.begin_object().member("appConfig", AppConfig{}).end_object(); }

// Holds its own copies of both parts, so it can be written as JSON after the locks that covered
// the originals are released.
struct EngineSnapshot {
  SettingsPatch settings;
  stores::ModulesState modules;
};
void write_json(json::Writer& w, const EngineSnapshot& s) {
  // The chain ends with key("modules"), which leaves the writer expecting a value.
  // write_modules_state supplies it on the next line, so nothing may be written between the two.
  w.begin_object().member("apiVersion", kEngineApiVersion).member("settings", s.settings).key("modules");
  write_modules_state(w, s.modules);
  w.end_object();
}

struct StartupErrors {
  std::vector<event::Error> errors;
};
void write_json(json::Writer& w, const StartupErrors& s) {
  w.begin_array();
  // Each error is wrapped in EngineEvent, which gives the array items the form of engine events.
  // The call is qualified because the write_json overloads of this unnamed namespace would hide
  // the one declared in novra::app from ordinary name lookup.
  for (const auto& e : s.errors) novra::app::write_json(w, EngineEvent{e});
  w.end_array();
}

// Gives reply_json a type with a write_json overload that forwards to write_modules_state. The
// reply is the bare state, with no member around it.
struct ModulesStateReply {
  stores::ModulesState state;
};
void write_json(json::Writer& w, const ModulesStateReply& r) { write_modules_state(w, r.state); }

// Works in three stages: save and swap under the lock, run the hooks without it, then read the
// state back for the event and the reply. A failed save returns from the first stage, so no
// service is started, no chip is disabled and no event is sent.
CommandResult set_active_modules(CommandCall& c) {
  const auto& set = c.get<ActiveModuleSet>("set");
  AppShared& shared = *c.state<AppState>()->shared;
  std::vector<std::string> disabled;
  {
    // Held over the comparison, the disk write and the swap, so two calls cannot interleave and
    // leave the file and the memory with different sets. Readers of the module state wait while
    // the file is written.
    std::lock_guard lock(shared.modules.mutex);
    stores::LoadedModules& held = shared.modules.value;
    // Must run before held.file is replaced, as it compares the old set with the new one. With a,
    // b and c held and a new set in which a, c and d are active, disabled becomes [b]; d is new
    // and is not listed.
    for (const auto& was : held.file.modules) {
      if (!stores::module_is_active(set.modules, was.id)) disabled.push_back(was.id);
    }
    // A set the disk refused is not the set: what is held stays what is stored.
    stores::ModulesFile changed = held.file;
    // Overwrites fields of a copy of the held file, so whatever else the file record carries is
    // kept. The catalog revision is taken over as given: a set without one does not inherit the
    // old number.
    changed.modules = set.modules;
    changed.source = set.source;
    changed.catalogRevision = set.catalogRevision;
    changed.updatedAt = core::now_unix_ms();
    auto saved = stores::write_modules_file(changed, held.path);
    if (!saved) {
      core::ApiError e = core::api_error_io("failed to persist module set: " + stores::store_error_display(saved.error()));
      e.retryable = true;
      return std::unexpected(std::move(e));
    }
    // Reached only after a successful write; before this line the shared state has not been
    // touched.
    held.file = std::move(changed);
  }
  // The hooks run after the lock's scope has ended, so one that needs the modules lock can take
  // it. Either may be unset and is tested before the call.
  if (c.app().start_module_services) c.app().start_module_services();
  if (!disabled.empty() && c.app().chips_disabled) c.app().chips_disabled(disabled);
  stores::ModulesState state;
  {
    // Reads the state again instead of reusing the argument. If another thread stored a set in the
    // meantime, the event and the reply both show that newer one, and they always agree with each
    // other.
    std::lock_guard lock(shared.modules.mutex);
    state = stores::modules_file_to_active_set(shared.modules.value.file);
  }
  if (c.app().events) emit_engine_event(*c.app().events, event::ModulesChanged{state});
  return reply_json(ModulesStateReply{state});
}

}  // namespace

// Bodies here that call c.state<AppState>() also name it in .state; keep the two together when
// adding a command. The two entries marked any_thread use no shared state at all.
void register_core_commands(CommandTable& table) {
  table.add(CommandDef{.name = "engine_api_version",
                       .runs = Runs::inline_,
                       .any_thread = true,
                       .body = [](CommandCall&) -> CommandResult { return reply_json(kEngineApiVersion); }});
  table.add(CommandDef{.name = "get_host_config",
                       .runs = Runs::inline_,
                       .any_thread = true,
                       .body = [](CommandCall&) -> CommandResult { return reply_json(HostConfig{}); }});
  table.add(CommandDef{.name = "get_device_profile",
                       .state = state_of<AppState>("AppState"),
                       .runs = Runs::inline_,
                       .body = [](CommandCall& c) -> CommandResult {
                         // Stays empty when no profile is held, and the empty optional is passed
                         // to reply_json as it is; that case is not an error.
                         std::optional<device::DeviceProfile> profile;
                         {
                           auto& guarded = c.state<AppState>()->shared->device_profile;
                           std::lock_guard lock(guarded.mutex);
                           profile = guarded.value.profile;
                         }
                         return reply_json(profile);
                       }});
  table.add(CommandDef{.name = "get_snapshot",
                       .state = state_of<AppState>("AppState"),
                       .runs = Runs::inline_,
                       .body = [](CommandCall& c) -> CommandResult {
                         AppShared& shared = *c.state<AppState>()->shared;
                         EngineSnapshot snapshot;
                         {
                           // Both locks are held together from the second one on, so the settings
                           // cannot change while the modules are read and the snapshot shows one
                           // moment. The order is settings, then modules; code that takes both
                           // must keep it, or two threads could block each other.
                           std::lock_guard settings_lock(shared.settings.mutex);
                           snapshot.settings = settings_view(shared.settings.value.settings);
                           std::lock_guard modules_lock(shared.modules.mutex);
                           snapshot.modules = stores::modules_file_to_active_set(shared.modules.value.file);
                         }
                         return reply_json(snapshot);
                       }});
  // The "error" engine events of the start, sent before any page listened.
  table.add(CommandDef{.name = "get_startup_errors",
                       .state = state_of<AppState>("AppState"),
                       .runs = Runs::inline_,
                       .body = [](CommandCall& c) -> CommandResult {
                         auto& kept = c.state<AppState>()->shared->startup_errors;
                         StartupErrors reply;
                         {
                           std::lock_guard lock(kept.mutex);
                           // Copies the list without clearing it, so a page that loads again gets
                           // the same errors again.
                           reply.errors = kept.value;
                         }
                         return reply_json(reply);
                       }});
  table.add(CommandDef{.name = "caps_knowledge_docs",
                       .args = {{"pluginId", ArgKind::text}},
                       .state = state_of<AppState>("AppState"),
                       .runs = Runs::inline_,
                       .body = [](CommandCall& c) -> CommandResult {
                         // The gate comes first: when it refuses the plugin for "knowledge:read",
                         // TRY returns its error before any document is looked at.
                         TRY(chip_gate(c.app(), c.get<std::string>("pluginId"), "knowledge:read"));
                         std::vector<core::KnowledgeDocSummary> list;
                         {
                           auto& knowledge = *c.state<AppState>()->shared->knowledge;
                           std::lock_guard lock(knowledge.mutex);
                           // The loop walks the shared documents themselves, so the lock must
                           // cover all of it. Reserving the full count first avoids regrowing the
                           // list while others wait.
                           list.reserve(knowledge.value.documents().size());
                           for (const auto& d : knowledge.value.documents()) list.push_back(core::knowledge_doc_summary(d));
                         }
                         return reply_json(list);
                       }});
  // decode_with puts read_active_module_set behind the argument, which is what lets the body fetch
  // it as a typed ActiveModuleSet.
  table.add(CommandDef{.name = "set_active_modules",
                       .args = {{"set", ArgKind::object, false, decode_with(read_active_module_set)}},
                       .state = state_of<AppState>("AppState"),
                       .runs = Runs::inline_,
                       .body = set_active_modules});
}

}  // namespace novra::app
