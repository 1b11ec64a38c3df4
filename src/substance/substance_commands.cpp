#include "src/substance/substance_commands.hpp"

#include "novra-core/json_write.hpp"
#include "novra-core/text.hpp"
#include "src/app/chip_gate.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/substance/cook.hpp"
#include "src/substance/renderer_locate.hpp"
#include "src/substance/sources.hpp"
#include "src/substance/substance_state.hpp"

namespace novra::app::substance {
namespace {

constexpr std::string_view kCapability = "substance";

struct Availability {
  SbsLocation location;
};

void write_json(core::json::Writer& w, const Availability& a) {
  w.begin_object().member("ok", a.location.path.has_value());
  w.key("path");
  if (a.location.path) {
    w.string(core::utf8_lossy(a.location.path->native()));
  } else {
    w.null();
  }
  w.key("tried").begin_array();
  for (const auto& t : a.location.tried)
    w.begin_object().member("source", t.source).member("path", t.path).member("found", t.found).end_object();
  w.end_array().end_object();
}

struct DescriptionAnswer {
  SharedDescription d;
};
void write_json(core::json::Writer& w, const DescriptionAnswer& a) { substance::write_json(w, *a.d); }

CommandResult fail(const core::ApiError& e) { return std::unexpected(Failure(e)); }

std::shared_ptr<SubstanceState> state_of(CommandCall& c) {
  return c.app().state ? c.app().state->get_or_manage<SubstanceState>() : nullptr;
}

CommandResult available(CommandCall& c) {
  if (auto gate = chip_gate(c.app(), c.get<std::string>("pluginId"), kCapability); !gate) return fail(gate.error());
  return reply_json(Availability{sbsrender_locate_steps()});
}

CommandResult describe(CommandCall& c) {
  const std::string& plugin_id = c.get<std::string>("pluginId");
  const auto& target = c.get<SbsTarget>("target");
  if (auto gate = sbs_target_gate(c.app(), plugin_id, target); !gate) return fail(gate.error());
  auto d = sbs_describe_target(c.app(), plugin_id, target);
  if (!d) return fail(d.error());
  return reply_json(DescriptionAnswer{*d});
}

CommandResult cook(CommandCall& c, const SubstanceHooks& hooks) {
  const std::string& plugin_id = c.get<std::string>("pluginId");
  const auto& req = c.get<SbsCookRequest>("req");
  if (auto gate = sbs_target_gate(c.app(), plugin_id, req.target); !gate) return fail(gate.error());
  if (req.requestId && !sbs_request_id_valid(*req.requestId))
    return fail(core::api_error_invalid_argument("requestId must be 1-128 chars of [A-Za-z0-9_.:-]"));
  const auto limit = sbs_effective_timeout(req.timeoutMs);
  auto state = state_of(c);
  std::optional<SbsCookRegistration> registration;
  CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
  if (req.requestId && state) {
    flag = state->cooks.start(plugin_id, *req.requestId);
    registration.emplace(state->cooks, flag);
  }
  auto result = substance_cook(c.app(), plugin_id, req, *flag, limit, SbsCookEnv{hooks.allow_folder});
  if (!result) return fail(result.error());
  return reply_json(*result);
}

CommandResult cancel(CommandCall& c) {
  const std::string& plugin_id = c.get<std::string>("pluginId");
  const std::string& request_id = c.get<std::string>("requestId");
  if (auto gate = chip_gate(c.app(), plugin_id, kCapability); !gate) return fail(gate.error());
  if (!sbs_request_id_valid(request_id))
    return fail(core::api_error_invalid_argument("requestId must be 1-128 chars of [A-Za-z0-9_.:-]"));
  if (auto state = state_of(c)) state->cooks.cancel(plugin_id, request_id);
  return Reply::null();
}

}  // namespace

void register_substance_commands(CommandTable& table, SubstanceHooks hooks) {
  table.add(CommandDef{.name = "caps_substance_available",
                       .args = {{"pluginId", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = available});
  table.add(CommandDef{.name = "caps_substance_describe",
                       .args = {{"pluginId", ArgKind::text},
                                {"target", ArgKind::object, false, decode_with(read_sbs_target)}},
                       .runs = Runs::async_blocking,
                       .body = describe});
  table.add(CommandDef{.name = "caps_substance_cook",
                       .args = {{"pluginId", ArgKind::text},
                                {"req", ArgKind::object, false, decode_with(read_sbs_cook_request)}},
                       .runs = Runs::async_blocking,
                       .body = [hooks](CommandCall& c) { return cook(c, hooks); }});
  table.add(CommandDef{.name = "caps_substance_cancel",
                       .args = {{"pluginId", ArgKind::text}, {"requestId", ArgKind::text}},
                       .runs = Runs::async,
                       .body = cancel});
}

}  // namespace novra::app::substance
