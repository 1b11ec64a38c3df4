// novra_log, novra_kv_get, novra_kv_set, novra_store_read,
// novra_llm_generate, novra_emit and novra_notify_send.
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "novra-caps/data_store.hpp"
#include "novra-core/json_read.hpp"
#include "novra-core/text.hpp"
#include "novra-plugins/host_functions.hpp"
#include "novra-plugins/plugin_log.hpp"
#include "novra-stores/document.hpp"
#include "platform/atomic_write.hpp"

namespace novra::plugins::host {
namespace {

// For the chip "clock" this is data_dir / "clock.json". Both novra_kv_get and novra_kv_set go
// through here, so they agree on the file.
std::filesystem::path kv_path(const HostContext& c) { return c.data_dir / (c.chip_id + ".json"); }

// A missing or unreadable file is an empty store. A damaged one is set
// aside first, so that the next write does not destroy what it held.
nlohmann::json read_kv(const HostContext& c) {
  const std::filesystem::path path = kv_path(c);
  std::ifstream in(path, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::stringstream s;
  s << in.rdbuf();
  auto value = core::json::read_text(s.str(), core::json::read_free_value);
  // Only an object counts as a store. Text such as [1,2] parses, yet is handled as damaged,
  // because lookups and writes by key need an object.
  if (value && value->is_object()) return *value;
  stores::report_corrupt(path, value ? std::string("not a JSON object") : value.error().text());
  stores::quarantine_corrupt_file(path);
  return nlohmann::json::object();
}

// Turns the recipient into the last part of the grant novra_notify_send asks for. A missing or
// non-string "to", blank text and "@me" give "self", "@team" gives "team", and all else gives
// "targeted". The comparison is exact after trimming: " @team " is "team", but "@Team" is
// "targeted".
std::string scope_of(const nlohmann::json& req) {
  if (!req.is_object() || !req.contains("to") || !req["to"].is_string()) return "self";
  std::string_view to = core::unicode_trim(req["to"].get_ref<const std::string&>());
  if (to.empty() || to == "@me") return "self";
  if (to == "@team") return "team";
  return "targeted";
}

}  // namespace

void add_basic_functions(std::vector<plugins::abi::HostFunctionDef>& out, const HostContext& c) {
  out.push_back(text_function("novra_log", c, [](HostContext& ctx, std::string_view text) -> std::expected<std::string, PluginError> {
    // No grant is asked for. The chip id in front comes from the context, so a plug-in cannot log
    // without its own id at the start of the entry.
    plugin_log(ctx.log, fmt::format("[{}] {}", ctx.chip_id, text));
    return std::string();
  }, false));

  out.push_back(text_function("novra_kv_get", c, [](HostContext& ctx, std::string_view key) -> std::expected<std::string, PluginError> {
    if (auto ok = require(ctx, "kv"); !ok) return Fail(ok.error());
    // The file is read afresh on each call; no copy is kept in memory that a later novra_kv_set
    // could leave out of date.
    nlohmann::json store = read_kv(ctx);
    auto it = store.find(std::string(key));
    // A missing key and a stored empty string give the same empty answer, so the plug-in cannot
    // tell them apart.
    if (it == store.end()) return std::string();
    // Strings come back bare, without JSON quotes. Any other value in the file comes back as
    // compact JSON, so the number 5 is answered as 5.
    if (it->is_string()) return it->get<std::string>();
    return caps::compact_json(*it);
  }, true));

  {
    auto ctx = std::make_shared<HostFunctionContext>();
    ctx->context = c;
    // Two parameters, key and value, and no result: the plug-in learns of a failure through the
    // error of the call alone.
    plugins::abi::HostFunctionDef def{"novra_kv_set", 2, 0, nullptr, ctx};
    def.fn = [](plugins::abi::CurrentPlugin& plugin, void* user, std::span<const std::uint64_t> params,
                std::span<std::uint64_t>) -> std::expected<void, PluginError> {
      auto* fc = static_cast<HostFunctionContext*>(user);
      auto key = plugin.read_text(params[0]);
      if (!key) return Fail(key.error());
      // The key gets its own storage before plug-in memory is read a second time, so it does not
      // hang on the first view.
      std::string key_text(*key);
      auto value = plugin.read_text(params[1]);
      if (!value) return Fail(value.error());
      // Held from the read of the store to the end of the write. Without it two calls could both
      // read the old store, and the second write would drop the key set by the first.
      std::lock_guard lock(fc->lock);
      const HostContext& ctx = fc->context;
      if (auto ok = require(ctx, "kv"); !ok) return ok;
      nlohmann::json store = read_kv(ctx);
      // Stored as a JSON string whatever the text looks like: 5 is kept as "5". An existing value
      // under the key is replaced.
      store[key_text] = std::string(*value);
      // Written whole through a temporary file, so a failed write never
      // leaves a damaged store behind.
      auto written = platform::write_file_atomic(kv_path(ctx), caps::compact_json(store));
      if (!written) return Fail("kv write: " + written.error().error.message());
      return {};
    };
    out.push_back(std::move(def));
  }

  out.push_back(text_function("novra_store_read", c, [](HostContext& ctx, std::string_view kind) -> std::expected<std::string, PluginError> {
    // The grant names the kind, so "notes" needs "store:notes:read". Access to one kind gives none
    // to another.
    if (auto ok = require(ctx, fmt::format("store:{}:read", kind)); !ok) return Fail(ok.error());
    return ctx.services->store_read(kind);
  }, true));

  out.push_back(text_function("novra_llm_generate", c, [](HostContext& ctx, std::string_view prompt) -> std::expected<std::string, PluginError> {
    if (auto ok = require(ctx, "llm"); !ok) return Fail(ok.error());
    return ctx.services->llm_generate(prompt);
  }, true));

  out.push_back(text_function("novra_emit", c, [](HostContext& ctx, std::string_view text) -> std::expected<std::string, PluginError> {
    if (auto ok = require(ctx, "events"); !ok) return Fail(ok.error());
    auto value = core::json::read_text(std::string(text), core::json::read_free_value);
    // Text that is not valid JSON is still emitted, as a JSON string: {"a":1} arrives as an
    // object, while hello arrives as "hello". Malformed text is thus no error here.
    ctx.services->emit(ctx.chip_id, value ? *value : nlohmann::json(std::string(text)));
    return std::string();
  }, false));
}

void add_notify_function(std::vector<plugins::abi::HostFunctionDef>& out, const HostContext& c) {
  out.push_back(text_function("novra_notify_send", c, [](HostContext& ctx, std::string_view text) -> std::expected<std::string, PluginError> {
    // Checks the request's shape but returns the whole value, so members other than "to" reach the
    // notification service too.
    auto req = core::json::read_text(std::string(text), [](core::json::ValueRef v) -> core::json::Result<nlohmann::json> {
      static constexpr std::string_view kFields[] = {"to"};
      auto r = TRY(core::json::Record::open(v, "NotifySendReq", kFields));
      // The value itself is dropped; the call is there for its error, which ends the decoding when
      // "to" has the wrong type.
      TRY(r.optional<std::string>("to"));
      return core::json::read_free_value(v);
    });
    if (!req) return Fail(bad_request("notify_send", req.error().text()));
    // The grant depends on the recipient, so it can be settled only after decoding. A request to
    // "@team" needs "notify:team", and one without "to" needs "notify:self".
    if (auto ok = require(ctx, "notify:" + scope_of(*req)); !ok) return Fail(ok.error());
    auto sent = ctx.services->notify_send(ctx.chip_id, *req);
    if (!sent) return Fail(sent.error());
    return std::string();
  }, true));
}

}  // namespace novra::plugins::host
