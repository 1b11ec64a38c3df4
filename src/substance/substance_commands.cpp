/*
 * Holds the bodies of the Substance commands and enters them in the command table. A body passes
 * the capability gate before it does any work, adding a team-server session where it needs one,
 * then checks its arguments, calls the Substance code and replies with JSON or null. TRY leaves
 * the body with the error at the first step that fails, so the order of steps decides which error
 * a caller sees. Arguments are fetched by name and type, and these must agree with the specs given
 * at registration. Cook and cancel meet in the shared state, through a flag filed under the chip
 * and request id.
 */
#include "src/substance/substance_commands.hpp"

#include "novra-core/json_write.hpp"
#include "novra-core/text.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"
#include "src/app/chip_gate.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "novra-core/base64.hpp"
#include "novra-substance/cook.hpp"
#include "novra-substance/player.hpp"
#include "novra-substance/quick_render.hpp"
#include "novra-substance/renderer_locate.hpp"
#include "novra-substance/server_source.hpp"
#include "src/app/opener.hpp"
#include "src/app/task_runtime.hpp"
#include "novra-cloud/file_names.hpp"
#include "src/substance/command_sources.hpp"

namespace novra::app::substance {
namespace {

constexpr std::string_view kCapability = "substance";

struct Availability {
  SbsLocation location;
};

// "ok" is derived from whether a path was found, so the two can't disagree. With no renderer the
// answer is "ok" false and "path" null, and "tried" still lists the places looked at.
void write_json(core::json::Writer& w, const Availability& a) {
  w.begin_object().member("ok", a.location.path.has_value());
  w.key("path");
  if (a.location.path) {
    // JSON text must be valid UTF-8, which a file name on disk need not be.
    w.string(core::utf8_lossy(a.location.path->native()));
  } else {
    w.null();
  }
  w.key("tried").begin_array();
  for (const auto& t : a.location.tried)
    w.begin_object().member("source", t.source).member("path", t.path).member("found", t.found).end_object();
  w.end_array().end_object();
}

// Holds the shared description itself, so the reply needs no copy of it. The writer dereferences
// d, so it must not be null.
struct DescriptionAnswer {
  SharedDescription d;
};
void write_json(core::json::Writer& w, const DescriptionAnswer& a) { novra::substance::write_json(w, *a.d); }


// When the handle has no state, each call returns a different fresh object. A body that needs the
// same state twice must keep the pointer, as cook does.
std::shared_ptr<SubstanceState> state_of(CommandCall& c) { return substance_state(c.app()); }

// A renderer that can't be found is a normal answer here and not an error.
CommandResult available(CommandCall& c) {
  TRY(chip_gate(c.app(), c.get<std::string>("pluginId"), kCapability));
  return reply_json(Availability{sbsrender_locate_steps()});
}

CommandResult describe(CommandCall& c) {
  const std::string& plugin_id = c.get<std::string>("pluginId");
  const auto& target = c.get<SbsTarget>("target");
  TRY(sbs_target_gate(c.app(), plugin_id, target));
  auto d = TRY(sbs_describe_target(c.app(), plugin_id, target));
  return reply_json(DescriptionAnswer{d});
}

// The steps depend on their order: the gate and the id check come before the cook is registered,
// and the registration is in place before the cook starts, so a cancel can reach it from the
// beginning.
CommandResult cook(CommandCall& c, const SubstanceHooks& hooks) {
  const std::string& plugin_id = c.get<std::string>("pluginId");
  const auto& req = c.get<SbsCookRequest>("req");
  TRY(sbs_target_gate(c.app(), plugin_id, req.target));
  // The id is optional. A cook without one runs as usual but can't be named by the cancel command.
  if (req.requestId && !sbs_request_id_valid(*req.requestId))
    return novra::fail(core::api_error_invalid_argument("requestId must be 1-128 chars of [A-Za-z0-9_.:-]"));
  const auto limit = sbs_effective_timeout(req.timeoutMs);
  auto state = state_of(c);
  // Declared outside the if so that the registration lasts until the body returns, including when
  // TRY leaves early with an error.
  std::optional<SbsCookRegistration> registration;
  // The flag for a cook that is not registered. Nothing else holds it, so it stays false
  // throughout.
  CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
  // A handle without state gets a fresh SubstanceState, which no later cancel could reach, so
  // registering there would serve nothing.
  if (req.requestId && c.app().state) {
    // The flag from the registry replaces the local one, so the cook watches the same flag that a
    // cancel for this chip and request id acts on.
    flag = state->cooks.start(plugin_id, *req.requestId);
    registration.emplace(state->cooks, flag);
  }
  // The source is resolved only when the cook asks for it. The lambda refers to locals and
  // arguments of this body, so it must not be kept after substance_cook returns.
  const SbsCookEnv env{.resolve_source = [&] { return sbs_source_resolve(c.app(), plugin_id, req.target); },
                       .allow_folder = hooks.allow_folder};
  auto result = TRY(substance_cook(*state, req, *flag, limit, env));
  return reply_json(result);
}

CommandResult cancel(CommandCall& c) {
  const std::string& plugin_id = c.get<std::string>("pluginId");
  const std::string& request_id = c.get<std::string>("requestId");
  TRY(chip_gate(c.app(), plugin_id, kCapability));
  if (!sbs_request_id_valid(request_id))
    return novra::fail(core::api_error_invalid_argument("requestId must be 1-128 chars of [A-Za-z0-9_.:-]"));
  // The reply is null whether or not such a cook was running, so it does not tell the caller that
  // anything was stopped. The chip's id is part of the key, so the same request id used by another
  // chip is a different cook.
  if (c.app().state) state_of(c)->cooks.cancel(plugin_id, request_id);
  return Reply::null();
}

std::expected<std::string, core::ApiError> decode_package(const std::string& b64) {
  auto bytes = core::base64_decode(b64);
  if (!bytes) return std::unexpected(core::api_error_invalid_argument("bad base64 sbsar: " + bytes.error().text));
  return std::move(*bytes);
}

// The size is a power of two: the default 9 asks for a side of 2^9 = 512 pixels.
std::uint32_t size_of(CommandCall& c) {
  return c.opt<std::uint32_t>("sizeLog2").value_or(9);
}

CommandResult render(CommandCall& c) {
  // The gate comes before the decoding, so a refused chip does not cost the work of unpacking a
  // large argument.
  TRY(chip_gate(c.app(), c.get<std::string>("pluginId"), kCapability));
  auto bytes = TRY(decode_package(c.get<std::string>("sbsarB64")));
  auto r = TRY(sbs_render_bytes(std::move(bytes), size_of(c)));
  return reply_json(r);
}

CommandResult render_asset(CommandCall& c) {
  const std::string& plugin_id = c.get<std::string>("pluginId");
  TRY(chip_gate(c.app(), plugin_id, kCapability));
  auto path = TRY(resolve_asset_sbsar(c.app(), plugin_id, c.get<std::string>("assetId")));
  auto r = TRY(sbs_render_asset(path, size_of(c)));
  return reply_json(r);
}

// The team-server forms: the gate with a session first.
std::expected<AppSbsServer, core::ApiError> gate_with_session(CommandCall& c) {
  // With the gate ahead of the session, a chip without the capability is not told whether anyone
  // is signed in.
  TRY(chip_gate(c.app(), c.get<std::string>("pluginId"), kCapability));
  return sbs_server_session(c.app());
}

CommandResult render_server_file(CommandCall& c) {
  auto session = TRY(gate_with_session(c));
  auto r = TRY(sbs_render_server_file(session, c.get<std::string>("pluginId"), c.get<std::string>("coll"),
                                      c.get<std::string>("fileId"), size_of(c)));
  return reply_json(r);
}

// The shell's opener as the player's way to open a file.
SbsOpenPath open_with(Opener& opener) {
  // The opener is held by reference, so the returned function must not outlive it. The callers use
  // it up within the same command.
  return [&opener](const std::filesystem::path& p) -> std::expected<void, core::ApiError> {
    auto opened = opener.open_path(p);
    if (!opened) return std::unexpected(core::api_error_internal(opened.error().text));
    return {};
  };
}

// May be null, so the player commands test it before they dereference it.
Opener* opener_of(CommandCall& c) { return c.app().opener; }

CommandResult open_in_player(CommandCall& c) {
  TRY(chip_gate(c.app(), c.get<std::string>("pluginId"), kCapability));
  auto bytes = TRY(decode_package(c.get<std::string>("sbsarB64")));
  Opener* opener = opener_of(c);
  if (opener == nullptr) return novra::fail(core::api_error_internal("open in Player: no opener"));
  // The name comes from the chip and is reduced to a bare file name first: "a/b" becomes
  // "a-b.sbsar" and can't point into another folder.
  TRY(sbs_player_open_bytes(open_with(*opener), sbs_player_file_name(c.get<std::string>("name")), bytes));
  return Reply::null();
}

CommandResult open_asset_in_player(CommandCall& c) {
  const std::string& plugin_id = c.get<std::string>("pluginId");
  TRY(chip_gate(c.app(), plugin_id, kCapability));
  auto path = TRY(resolve_asset_sbsar(c.app(), plugin_id, c.get<std::string>("assetId")));
  Opener* opener = opener_of(c);
  if (opener == nullptr) return novra::fail(core::api_error_internal("open in Player: no opener"));
  TRY(sbs_player_open_path(open_with(*opener), path));
  return Reply::null();
}

CommandResult open_server_file_in_player(CommandCall& c) {
  auto session = TRY(gate_with_session(c));
  const std::string& coll = c.get<std::string>("coll");
  const std::string& file_id = c.get<std::string>("fileId");
  // Both names are checked before the download starts, so a bad one fails without touching the
  // server's files or the temporary folder.
  TRY(cloud::validate_file_name(coll, "collection"));
  TRY(cloud::validate_file_name(file_id, "fileId"));
  Opener* opener = opener_of(c);
  if (opener == nullptr) return novra::fail(core::api_error_internal("open in Player: no opener"));
  TRY(sbs_player_open_server_file(open_with(*opener), session, c.get<std::string>("pluginId"), coll, file_id));
  return Reply::null();
}

CommandResult open_server_file_in_designer(CommandCall& c) {
  auto session = TRY(gate_with_session(c));
  // Designer is looked for before the package is fetched, so a machine without it fails early and
  // downloads nothing.
  const auto designer = designer_locate();
  if (!designer) return novra::fail(core::api_error_invalid_argument("Substance 3D Designer not found"));
  // No version is asked for by number. The state pointer is a temporary that lives until the call
  // has returned, which keeps the entries valid even when the state is a fresh one.
  auto source = TRY(sbs_server_versions(session, c.get<std::string>("pluginId"), c.get<std::string>("coll"),
                                        c.get<std::string>("fileId"), std::nullopt, state_of(c)->entries));
  TRY(designer_open(tasks_of(c.app()).runtime(), *designer, source.sbsarPath));
  return Reply::null();
}

}  // namespace

// The specs shared by several commands are built once and copied into each definition. A name
// changed here must also change in the bodies that read it.
void register_substance_commands(CommandTable& table, SubstanceHooks hooks) {
  const ArgSpec plugin{"pluginId", ArgKind::text};
  // The true marks the argument as one that may be left out, which is why size_of reads it with
  // opt and supplies a default.
  const ArgSpec size{"sizeLog2", ArgKind::number, true, decode_with(&core::json::Reader<std::uint32_t>::read)};
  const ArgSpec package{"sbsarB64", ArgKind::text};
  const ArgSpec asset{"assetId", ArgKind::text};
  const ArgSpec coll{"coll", ArgKind::text};
  const ArgSpec file_id{"fileId", ArgKind::text};
  table.add(CommandDef{.name = "caps_substance_render", .args = {plugin, package, size}, .runs = Runs::async_blocking, .body = render});
  table.add(CommandDef{.name = "caps_substance_render_asset", .args = {plugin, asset, size}, .runs = Runs::async_blocking, .body = render_asset});
  table.add(CommandDef{.name = "caps_substance_render_server_file",
                       .args = {plugin, coll, file_id, size},
                       .runs = Runs::async_blocking,
                       .body = render_server_file});
  table.add(CommandDef{.name = "caps_substance_open_in_player",
                       .args = {plugin, {"name", ArgKind::text}, package},
                       .runs = Runs::async_blocking,
                       .body = open_in_player});
  // Unlike the other two player commands, this one neither decodes nor downloads a package; it
  // resolves a path and hands it over.
  table.add(CommandDef{.name = "caps_substance_open_asset_in_player", .args = {plugin, asset}, .runs = Runs::async, .body = open_asset_in_player});
  table.add(CommandDef{.name = "caps_substance_open_server_file_in_player",
                       .args = {plugin, coll, file_id},
                       .runs = Runs::async_blocking,
                       .body = open_server_file_in_player});
  table.add(CommandDef{.name = "caps_substance_open_server_file_in_designer",
                       .args = {plugin, coll, file_id},
                       .runs = Runs::async_blocking,
                       .body = open_server_file_in_designer});
  table.add(CommandDef{.name = "caps_substance_available",
                       .args = {{"pluginId", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = available});
  table.add(CommandDef{.name = "caps_substance_describe",
                       .args = {{"pluginId", ArgKind::text},
                                {"target", ArgKind::object, false, decode_with(read_sbs_target)}},
                       .runs = Runs::async_blocking,
                       .body = describe});
  // The hooks are captured by copy because the table keeps the body after this function has
  // returned.
  table.add(CommandDef{.name = "caps_substance_cook",
                       .args = {{"pluginId", ArgKind::text},
                                {"req", ArgKind::object, false, decode_with(read_sbs_cook_request)}},
                       .runs = Runs::async_blocking,
                       .body = [hooks](CommandCall& c) { return cook(c, hooks); }});
  // This has to be able to run while a cook is still in progress, since the registration it looks
  // for ends with the cook.
  table.add(CommandDef{.name = "caps_substance_cancel",
                       .args = {{"pluginId", ArgKind::text}, {"requestId", ArgKind::text}},
                       .runs = Runs::async,
                       .body = cancel});
}

}  // namespace novra::app::substance
