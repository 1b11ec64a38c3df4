// novra_bus_publish, novra_bus_subscribe, novra_bus_poll,
// novra_bus_request, novra_bus_offer and novra_bus_pull.
#include <chrono>

#include "novra-caps/data_store.hpp"
#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-plugins/host_functions.hpp"

namespace novra::plugins::host {
namespace json = core::json;
namespace {

// Optional members read as null when missing.
json::Result<nlohmann::json> optional_value(const json::Record& r, std::string_view field) {
  // A member that is absent and one written as null give the same null, so later code need not
  // tell them apart.
  auto v = r.get(field);
  if (!v) return nlohmann::json(nullptr);
  return json::read_free_value(*v);
}

struct PublishReq {
  std::string topic;
  nlohmann::json payload;
};
// Only the topic is required: {"topic":"a"} is a valid request and publishes a null payload.
json::Result<PublishReq> read_publish(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"topic", "payload"};
  auto r = TRY(json::Record::open(v, "BusPublishReq", kFields));
  return PublishReq{TRY(r.required<std::string>("topic")), TRY(optional_value(r, "payload"))};
}

struct RequestReq {
  std::string target, method;
  nlohmann::json payload;
};
// Both target and method must be present; the payload may be left out and is then sent as null.
json::Result<RequestReq> read_request(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"target", "method", "payload"};
  auto r = TRY(json::Record::open(v, "BusRequestReq", kFields));
  return RequestReq{TRY(r.required<std::string>("target")), TRY(r.required<std::string>("method")),
                    TRY(optional_value(r, "payload"))};
}

// The members are shorter than the JSON names: read_offer fills `dataset` from "datasetId" and
// `blob` from "blobId".
struct OfferReq {
  std::string dataset, blob;
  nlohmann::json meta;
};
json::Result<OfferReq> read_offer(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"datasetId", "blobId", "meta"};
  auto r = TRY(json::Record::open(v, "BusOfferReq", kFields));
  return OfferReq{TRY(r.required<std::string>("datasetId")), TRY(r.required<std::string>("blobId")),
                  TRY(optional_value(r, "meta"))};
}

// `source` is the chip that made the offer and `dataset` the id it was offered under;
// novra_bus_pull looks offers up by the two together.
struct PullReq {
  std::string source, dataset;
};
json::Result<PullReq> read_pull(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"source", "datasetId"};
  auto r = TRY(json::Record::open(v, "BusPullReq", kFields));
  return PullReq{TRY(r.required<std::string>("source")), TRY(r.required<std::string>("datasetId"))};
}

}  // namespace

// Every function here acts as ctx.chip_id, which comes from the context and not from the request.
// A plug-in thus has no field in which to name another sender, subscriber or owner of an offer.
void add_bus_functions(std::vector<plugins::abi::HostFunctionDef>& out, const HostContext& c) {
  out.push_back(text_function("novra_bus_publish", c, [](HostContext& ctx, std::string_view text) -> std::expected<std::string, PluginError> {
    auto req = json::read_text(std::string(text), read_publish);
    if (!req) return Fail(bad_request("bus_publish", req.error().text()));
    // The grant carries the topic, so publishing to "weather" asks for "bus:pub:weather".
    if (auto ok = require(ctx, "bus:pub:" + req->topic); !ok) return Fail(ok.error());
    auto recipients = ctx.bus->publish_message(ctx.chip_id, req->topic, req->payload);
    // Publishing has two steps: the bus answers with the recipients, then the services deliver the
    // event to each of them. With no recipients the call still succeeds.
    for (const auto& to : recipients) ctx.services->deliver_bus_event(to, caps::BusMessage{req->topic, ctx.chip_id, req->payload});
    return std::string();
  }, false));

  out.push_back(text_function("novra_bus_subscribe", c, [](HostContext& ctx, std::string_view topic) -> std::expected<std::string, PluginError> {
    // Publishing and subscribing are granted apart: "bus:sub:weather" does not cover
    // "bus:pub:weather".
    if (auto ok = require(ctx, "bus:sub:" + std::string(topic)); !ok) return Fail(ok.error());
    ctx.bus->subscribe_topic(ctx.chip_id, topic);
    return std::string();
  }, false));

  {
    auto fctx = std::make_shared<HostFunctionContext>();
    fctx->context = c;
    // Takes no parameters, so it is built by hand and has no request to decode.
    plugins::abi::HostFunctionDef def{"novra_bus_poll", 0, 1, nullptr, fctx};
    def.fn = [](plugins::abi::CurrentPlugin& plugin, void* user, std::span<const std::uint64_t>,
                std::span<std::uint64_t> results) -> std::expected<void, PluginError> {
      auto* fc = static_cast<HostFunctionContext*>(user);
      std::string text;
      {
        // No grant is asked for, because the inbox is picked by the chip's own id. The messages
        // are turned into text under the lock, and the reply is made once it is released.
        std::lock_guard lock(fc->lock);
        text = caps::bus_messages_json(fc->context.bus->take_inbox(fc->context.chip_id));
      }
      return reply(plugin, results, text);
    };
    out.push_back(std::move(def));
  }

  // Unlike the functions around it, this one also needs the running call itself, to learn its
  // deadline.
  out.push_back(call_text_function("novra_bus_request", c, [](HostContext& ctx, const plugins::abi::CurrentPlugin& call,
                                                               std::string_view text) -> std::expected<std::string, PluginError> {
    auto req = json::read_text(std::string(text), read_request);
    if (!req) return Fail(bad_request("bus_request", req.error().text()));
    if (auto ok = require(ctx, "bus:rpc:" + req->target); !ok) return Fail(ok.error());
    // A request to oneself is refused even when the grant for one's own id is held, and before the
    // services are asked.
    if (req->target == ctx.chip_id) return Fail(std::string("bus_request: a plugin cannot RPC itself"));
    // The target's line is waited for within this call's own time limit; a
    // request that ends past it ends this call as the limit does.
    const auto deadline = call.deadline();
    // The deadline may be empty, which is why the test below looks at it before reading its value.
    auto value = ctx.services->bus_request(ctx.chip_id, req->target, req->method, req->payload, deadline);
    // Only failures are looked at, so an answer that did arrive is returned even if the deadline
    // has just passed. With a limit of 5 seconds, a failure after 2 keeps its own error, while one
    // after 5.1 is reported as the time limit.
    if (!value && deadline && std::chrono::steady_clock::now() >= *deadline)
      return Fail(std::string(kTimeLimitExceeded));
    if (!value) return Fail(value.error());
    return caps::compact_json(*value);
  }, true));

  out.push_back(text_function("novra_bus_offer", c, [](HostContext& ctx, std::string_view text) -> std::expected<std::string, PluginError> {
    auto req = json::read_text(std::string(text), read_offer);
    if (!req) return Fail(bad_request("bus_offer", req.error().text()));
    // The grant names the dataset, not a recipient: offering "sales" needs "bus:serve:sales".
    if (auto ok = require(ctx, "bus:serve:" + req->dataset); !ok) return Fail(ok.error());
    ctx.bus->offer_dataset(ctx.chip_id, req->dataset, req->blob, req->meta);
    return std::string();
  }, false));

  out.push_back(text_function("novra_bus_pull", c, [](HostContext& ctx, std::string_view text) -> std::expected<std::string, PluginError> {
    auto req = json::read_text(std::string(text), read_pull);
    if (!req) return Fail(bad_request("bus_pull", req.error().text()));
    // Pulling uses the same grant as novra_bus_request, with the offering chip as target. A chip
    // that may call "maps" may also pull its datasets.
    if (auto ok = require(ctx, "bus:rpc:" + req->source); !ok) return Fail(ok.error());
    auto offer = ctx.bus->pull_dataset(req->source, req->dataset);
    // No such offer is a normal answer, "null", so the plug-in can ask again later without
    // handling an error.
    if (!offer) return std::string("null");
    json::Writer w(json::Style::Compact);
    // The answer holds the blob's id and the description given with the offer, not the blob's
    // bytes. `meta` is written as a JSON value and not as quoted text.
    w.begin_object().member("blobId", offer->blobId).key("meta").free_value(offer->meta).end_object();
    return std::move(w).finish().value_or("null");
  }, true));
}

}  // namespace novra::plugins::host
