#include "novra-tunnel/wire/dial_messages.hpp"

#include "novra-tunnel/wire/message_text.hpp"
#include "novra-tunnel/wire/null_as_empty.hpp"

namespace novra::tunnel::wire {

namespace json = core::json;

namespace {

json::Result<DialRequest> read_dial_request(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"token", "host", "port"};
  DialRequest request;
  if (v.is_null()) return request;
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct DialRequest"));
  auto r = TRY(json::Record::open(v, "DialRequest", kFields));
  request.token = TRY(null_as_empty<std::string>(r, "token"));
  request.host = TRY(null_as_empty<std::string>(r, "host"));
  request.port = TRY(null_as_empty<std::int64_t>(r, "port"));
  return request;
}

json::Result<DialReply> read_dial_reply(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"ok", "code", "message"};
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct DialReply"));
  auto r = TRY(json::Record::open(v, "DialReply", kFields));
  auto text = [&](std::string_view field) {
    auto m = r.get(field);
    return m && m->is_string() ? std::string(m->as_string()) : std::string();
  };
  auto ok = r.get("ok");
  return DialReply{
      .ok = ok && ok->kind() == json::Kind::Bool && ok->as_bool(), .code = text("code"), .message = text("message")};
}

}  // namespace

std::string encode_dial_request(const DialRequest& request) {
  json::Writer w(json::Style::Compact);
  w.begin_object();
  w.member("token", wire_text(request.token));
  w.member("host", wire_text(request.host));
  w.member("port", request.port);
  w.end_object();
  return finish_message(std::move(w));
}

std::string encode_dial_reply(const DialReply& reply) {
  json::Writer w(json::Style::Compact);
  w.begin_object();
  w.member("ok", reply.ok);
  if (!reply.code.empty()) w.member("code", wire_text(reply.code));
  if (!reply.message.empty()) w.member("message", wire_text(reply.message));
  w.end_object();
  return finish_message(std::move(w));
}

std::expected<DialRequest, DecodeError> decode_dial_request(std::string_view line) {
  return decode_message(line, read_dial_request);
}

std::expected<DialReply, DecodeError> decode_dial_reply(std::string_view line) {
  return decode_message(line, read_dial_reply);
}

}  // namespace novra::tunnel::wire
