// novra_data_put, novra_data_get, novra_data_query and novra_data_del: the
// calling chip's own document store.
#include "novra-caps/data_store.hpp"
#include "novra-core/json_read.hpp"
#include "novra-plugins/host_functions.hpp"

namespace novra::plugins::host {
namespace json = core::json;
namespace {

// One shape for all four functions, so grant_then_read needs a single return type. Members a
// request does not have stay at their defaults: a null body after read_key, and an empty id as
// well after read_query.
struct DataReq {
  std::string collection, id;
  nlohmann::json body;
};

// The members are read in the order collection, id, body, so when several are wrong the error is
// about the first of them.
json::Result<DataReq> read_put(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"collection", "id", "body"};
  auto r = TRY(json::Record::open(v, "DataPutReq", kFields));
  DataReq req{TRY(r.required<std::string>("collection")), TRY(r.required<std::string>("id")), nullptr};
  // The body may be any JSON value but must be present; a put without one is a bad request and
  // does not store null.
  req.body = TRY(r.required<nlohmann::json>("body"));
  return req;
}

// Serves both novra_data_get and novra_data_del, which name a document in the same way.
json::Result<DataReq> read_key(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"collection", "id"};
  auto r = TRY(json::Record::open(v, "DataKeyReq", kFields));
  return DataReq{TRY(r.required<std::string>("collection")), TRY(r.required<std::string>("id")), nullptr};
}

json::Result<DataReq> read_query(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"collection"};
  auto r = TRY(json::Record::open(v, "QueryReq", kFields));
  return DataReq{TRY(r.required<std::string>("collection")), {}, nullptr};
}

// The grant comes before decoding, since "data:doc" does not depend on the request. A chip without
// it gets the grant error even for malformed text. `op` only names the function in the bad request
// message.
template <typename Reader>
std::expected<DataReq, PluginError> grant_then_read(const HostContext& ctx, std::string_view op, std::string_view text,
                                                    Reader reader) {
  if (auto ok = require(ctx, "data:doc"); !ok) return Fail(ok.error());
  auto req = json::read_text(std::string(text), reader);
  if (!req) return Fail(bad_request(op, req.error().text()));
  return std::move(*req);
}

// The program's own records (schedules, the secret-name index) live in
// collections whose names start with "__"; a back end may read them but
// never write them.
std::expected<void, PluginError> writable(const DataReq& req) {
  // Called by put and delete alone; get and query skip it, which is what leaves reserved
  // collections readable. "notes" passes, while a name such as "__x" is denied.
  if (caps::reserved_collection(req.collection))
    return Fail(caps::fmt_cap_error(caps::CapError::denied("collection " + req.collection + " is reserved for the program")));
  return {};
}

}  // namespace

// Each store call gets the chip id from the context. A request can name a collection and a
// document but has no member for another chip.
void add_data_functions(std::vector<plugins::abi::HostFunctionDef>& out, const HostContext& c) {
  out.push_back(text_function("novra_data_put", c, [](HostContext& ctx, std::string_view text) -> std::expected<std::string, PluginError> {
    auto req = grant_then_read(ctx, "data_put", text, read_put);
    if (!req) return Fail(req.error());
    // Must come before the store is touched, as must the same check in novra_data_del; a new
    // function that writes needs it too.
    if (auto ok = writable(*req); !ok) return Fail(ok.error());
    auto put = caps::data_store_put(ctx.data_dir, ctx.chip_id, req->collection, req->id, req->body);
    if (!put) return Fail(caps::fmt_cap_error(put.error()));
    return std::string();
  }, false));

  out.push_back(text_function("novra_data_get", c, [](HostContext& ctx, std::string_view text) -> std::expected<std::string, PluginError> {
    auto req = grant_then_read(ctx, "data_get", text, read_key);
    if (!req) return Fail(req.error());
    auto doc = caps::data_store_get(ctx.data_dir, ctx.chip_id, req->collection, req->id);
    if (!doc) return Fail(caps::fmt_cap_error(doc.error()));
    // There are two layers: the outer one, tested above, tells whether the store could be read,
    // and the inner one whether the document exists. A missing document gives "null", the same
    // text as a document whose body is null.
    return *doc ? caps::compact_json(**doc) : std::string("null");
  }, true));

  out.push_back(text_function("novra_data_query", c, [](HostContext& ctx, std::string_view text) -> std::expected<std::string, PluginError> {
    auto req = grant_then_read(ctx, "data_query", text, read_query);
    if (!req) return Fail(req.error());
    // Gives the whole collection; the request has no filter or limit.
    auto docs = caps::data_store_query(ctx.data_dir, ctx.chip_id, req->collection);
    if (!docs) return Fail(caps::fmt_cap_error(docs.error()));
    return caps::serialize_data_docs(*docs);
  }, true));

  out.push_back(text_function("novra_data_del", c, [](HostContext& ctx, std::string_view text) -> std::expected<std::string, PluginError> {
    auto req = grant_then_read(ctx, "data_del", text, read_key);
    if (!req) return Fail(req.error());
    if (auto ok = writable(*req); !ok) return Fail(ok.error());
    auto removed = caps::data_store_delete(ctx.data_dir, ctx.chip_id, req->collection, req->id);
    if (!removed) return Fail(caps::fmt_cap_error(removed.error()));
    // Tells whether there was something to delete: "false" is a normal answer for an unknown id,
    // while a store failure has already left as an error.
    return std::string(*removed ? "true" : "false");
  }, true));
}

}  // namespace novra::plugins::host
