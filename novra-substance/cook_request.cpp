/*
 * Turns the JSON arguments of the Substance commands into typed records and writes descriptions
 * and cook results back as JSON. Reading stops at the first field that fails, and TRY hands that
 * error up through the nested readers to the caller. Writing goes piece by piece into the Writer,
 * so the begin and end calls have to pair up in nesting order. No state is kept between calls.
 */
#include "novra-substance/cook_request.hpp"

#include <algorithm>
#include <cmath>

#include "novra-core/json_write.hpp"

namespace novra::substance {
namespace json = core::json;
using assets::sbsar::SbsDescription;
using assets::sbsar::SbsGraph;
using assets::sbsar::SbsInput;

namespace {

json::Result<SbsAssetTarget> read_asset(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"assetId"};
  auto r = TRY(json::Record::open(v, "SbsAssetTarget", kFields));
  return SbsAssetTarget{TRY(r.required<std::string>("assetId"))};
}

json::Result<SbsServerTarget> read_server(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"coll", "fileId", "version"};
  auto r = TRY(json::Record::open(v, "SbsServerTarget", kFields));
  SbsServerTarget t;
  t.coll = TRY(r.required<std::string>("coll"));
  t.fileId = TRY(r.required<std::string>("fileId"));
  t.version = TRY(r.optional<std::int64_t>("version"));
  return t;
}

json::Result<nlohmann::json> read_values(json::ValueRef v) {
  // The result type can hold any JSON value, so the object rule has to be enforced here: [1, 2] or
  // 5 ends in an error.
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  return json::Reader<nlohmann::json>::read(v);
}

void write_limit(json::Writer& w, std::string_view name, const std::optional<double>& v) {
  // Without a limit the key is left out altogether; null is kept for a limit that exists but is
  // not finite, because JSON has no number for infinity or NaN.
  if (!v) return;
  w.key(name);
  if (std::isfinite(*v)) {
    w.number(*v);
  } else {
    w.null();
  }
}

// componentCount and isInteger are not written, so the type name, such as "float3" or "int2",
// tells the receiver the shape of the default value.
void write_input(json::Writer& w, const SbsInput& in) {
  w.begin_object().member("id", in.id).member("label", in.label).member("group", in.group).member("type", in.type);
  w.member_opt("widget", in.widget);
  w.key("default").free_value(in.defaultValue);
  write_limit(w, "min", in.min);
  write_limit(w, "max", in.max);
  write_limit(w, "step", in.step);
  w.member_opt("unit", in.unit);
  // An input without enum items gets no "enumItems" key, while a graph's inputs, outputs and
  // presets are written even when empty, as [].
  if (!in.enumItems.empty()) {
    w.key("enumItems").begin_array();
    for (const auto& e : in.enumItems) w.begin_object().member("value", e.value).member("label", e.label).end_object();
    w.end_array();
  }
  w.end_object();
}

void write_graph(json::Writer& w, const SbsGraph& g) {
  w.begin_object().member("url", g.url).member("label", g.label);
  w.key("inputs").begin_array();
  for (const auto& in : g.inputs) write_input(w, in);
  w.end_array();
  w.key("outputs").begin_array();
  for (const auto& o : g.outputs) {
    w.begin_object().member("id", o.id).member("usage", o.usage).member("label", o.label);
    w.member_opt("format", o.format);
    w.end_object();
  }
  w.end_array();
  w.key("presets").begin_array();
  for (const auto& p : g.presets) {
    w.begin_object().member("label", p.label);
    w.key("values").free_value(p.values);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace

json::Result<SbsTarget> read_sbs_target(json::ValueRef v) {
  // Untagged: the first variant that reads wins.
  if (auto a = read_asset(v)) return SbsTarget{std::move(*a)};
  if (auto s = read_server(v)) return SbsTarget{std::move(*s)};
  // The errors of both attempts are dropped: an object with "coll" but no "fileId" gets this
  // general message, not one about the missing field.
  return std::unexpected(v.error("data did not match any variant of untagged enum SbsTarget"));
}

json::Result<SbsCookRequest> read_sbs_cook_request(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"target",   "graph",   "preset",    "values",   "seed",
                                                 "sizeLog2", "outputs", "requestId", "timeoutMs"};
  auto r = TRY(json::Record::open(v, "SbsCookRequest", kFields));
  // Reading the target first means its error is the one reported when later fields are bad too.
  SbsCookRequest q{.target = TRY(r.required_with("target", read_sbs_target))};
  q.graph = TRY(r.optional<std::string>("graph"));
  q.preset = TRY(r.optional<std::string>("preset"));
  q.values = TRY(r.optional_with("values", read_values));
  q.seed = TRY(r.optional<std::int64_t>("seed"));
  q.sizeLog2 = TRY(r.optional<std::uint32_t>("sizeLog2"));
  q.outputs = TRY(r.optional<std::vector<std::string>>("outputs"));
  q.requestId = TRY(r.optional<std::string>("requestId"));
  // Kept as sent; sbs_effective_timeout applies the default and the bounds.
  q.timeoutMs = TRY(r.optional<std::uint64_t>("timeoutMs"));
  return q;
}

std::chrono::milliseconds sbs_effective_timeout(std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms) return std::chrono::milliseconds(120000);
  // Clamped while still unsigned, so a huge value becomes 600000 instead of turning negative in a
  // signed millisecond count; 0 and 250 both become 1000.
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(*timeout_ms, 1000, 600000));
}

void write_json(json::Writer& w, const SbsCookedMap& m) {
  w.begin_object().member("usage", m.usage).member("width", m.width).member("height", m.height);
  w.member_opt("pngB64", m.pngB64).member_opt("path", m.path);
  w.end_object();
}

void write_json(json::Writer& w, const SbsCookResult& r) {
  w.begin_object().member_opt("requestId", r.requestId).member("sizeLog2", r.sizeLog2);
  w.member("maps", r.maps).member("cached", r.cached).member("ms", r.ms);
  w.end_object();
}

void write_json(json::Writer& w, const SbsDescription& d) {
  w.begin_object().key("graphs").begin_array();
  for (const auto& g : d.graphs) write_graph(w, g);
  w.end_array();
  w.member("engine", d.engine).member("maxSizeLog2", d.maxSizeLog2).member("source", d.source);
  w.end_object();
}

}  // namespace novra::substance
