#include "novra-tunnel/wire/helper_response.hpp"

#include "novra-tunnel/wire/message_text.hpp"

namespace novra::tunnel::wire {

namespace json = core::json;

namespace {

std::int64_t int_or_zero(std::optional<json::ValueRef> v) {
  return v && v->kind() == json::Kind::Int ? v->as_int() : 0;
}

std::string string_or_empty(std::optional<json::ValueRef> v) {
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

json::Result<PeerStatus> read_peer_status(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"handshakeAgeSec", "rxBytes", "txBytes", "endpoint"};
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct PeerStatus"));
  auto r = TRY(json::Record::open(v, "PeerStatus", kFields));
  PeerStatus s;
  s.handshakeAgeSec = TRY(r.required<std::int64_t>("handshakeAgeSec"));
  s.rxBytes = TRY(r.required<std::int64_t>("rxBytes"));
  s.txBytes = TRY(r.required<std::int64_t>("txBytes"));
  s.endpoint = string_or_empty(r.get("endpoint"));
  return s;
}

json::Result<HelperResponse> read_helper_response(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"id",       "ok",     "error",  "protocol",
                                                 "version",  "dataPort", "status", "closed"};
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct HelperResponse"));
  auto r = TRY(json::Record::open(v, "HelperResponse", kFields));
  HelperResponse response;
  response.id = int_or_zero(r.get("id"));
  auto ok = r.get("ok");
  response.ok = ok && ok->kind() == json::Kind::Bool && ok->as_bool();
  response.error = string_or_empty(r.get("error"));
  response.protocol = int_or_zero(r.get("protocol"));
  response.version = string_or_empty(r.get("version"));
  response.dataPort = int_or_zero(r.get("dataPort"));
  response.status = TRY(r.optional_with("status", read_peer_status));
  response.closed = int_or_zero(r.get("closed"));
  return response;
}

}  // namespace

std::string encode_helper_response(const HelperResponse& response) {
  json::Writer w(json::Style::Compact);
  w.begin_object();
  w.member("id", response.id);
  w.member("ok", response.ok);
  if (!response.error.empty()) w.member("error", wire_text(response.error));
  if (response.protocol != 0) w.member("protocol", response.protocol);
  if (!response.version.empty()) w.member("version", wire_text(response.version));
  if (response.dataPort != 0) w.member("dataPort", response.dataPort);
  if (response.status) {
    const PeerStatus& s = *response.status;
    w.key("status").begin_object();
    w.member("handshakeAgeSec", s.handshakeAgeSec);
    w.member("rxBytes", s.rxBytes);
    w.member("txBytes", s.txBytes);
    w.member("endpoint", wire_text(s.endpoint));
    w.end_object();
  }
  if (response.closed != 0) w.member("closed", response.closed);
  w.end_object();
  return finish_message(std::move(w));
}

std::expected<HelperResponse, DecodeError> decode_helper_response(std::string_view line) {
  return decode_message(line, read_helper_response);
}

}  // namespace novra::tunnel::wire
