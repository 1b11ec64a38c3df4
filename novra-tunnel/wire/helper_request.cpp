#include "novra-tunnel/wire/helper_request.hpp"

#include "novra-tunnel/wire/message_text.hpp"
#include "novra-tunnel/wire/null_as_empty.hpp"

namespace novra::tunnel::wire {

namespace json = core::json;

namespace {

json::Result<HelperRequest> read_helper_request(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"id", "op", "token", "parentPid", "config"};
  HelperRequest request;
  if (v.is_null()) return request;
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct HelperRequest"));
  auto r = TRY(json::Record::open(v, "HelperRequest", kFields));
  request.id = TRY(null_as_empty<std::int64_t>(r, "id"));
  request.op = TRY(null_as_empty<std::string>(r, "op"));
  request.token = TRY(null_as_empty<std::string>(r, "token"));
  request.parentPid = TRY(null_as_empty<std::uint32_t>(r, "parentPid"));
  request.config = TRY(r.optional_with("config", read_tunnel_config));
  return request;
}

}  // namespace

std::expected<HelperRequest, DecodeError> decode_helper_request(std::string_view line) {
  return decode_message(line, read_helper_request);
}

std::string encode_helper_request(const HelperRequest& request) {
  json::Writer w(json::Style::Compact);
  w.begin_object();
  w.member("id", request.id);
  w.member("op", wire_text(request.op));
  if (request.op == "hello") {
    w.member("token", wire_text(request.token));
    w.member("parentPid", request.parentPid);
  }
  if (request.config) w.member("config", *request.config);
  w.end_object();
  return finish_message(std::move(w));
}

}  // namespace novra::tunnel::wire
