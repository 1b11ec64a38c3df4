#include "novra-tunnel/wire/tunnel_config.hpp"

#include "novra-tunnel/wire/message_text.hpp"
#include "novra-tunnel/wire/null_as_empty.hpp"

namespace novra::tunnel::wire {

namespace json = core::json;

json::Result<TunnelConfig> read_tunnel_config(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"privateKey", "addresses", "dns",        "mtu",      "publicKey",
                                                 "presharedKey", "endpoint", "allowedIPs", "keepalive"};
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct TunnelConfig"));
  auto r = TRY(json::Record::open(v, "TunnelConfig", kFields));
  TunnelConfig c;
  c.privateKey = TRY(null_as_empty<std::string>(r, "privateKey"));
  c.addresses = TRY(null_as_empty<std::vector<std::string>>(r, "addresses"));
  c.dns = TRY(null_as_empty<std::vector<std::string>>(r, "dns"));
  c.mtu = TRY(null_as_empty<std::int64_t>(r, "mtu"));
  c.publicKey = TRY(null_as_empty<std::string>(r, "publicKey"));
  c.presharedKey = TRY(null_as_empty<std::string>(r, "presharedKey"));
  c.endpoint = TRY(null_as_empty<std::string>(r, "endpoint"));
  c.allowedIPs = TRY(null_as_empty<std::vector<std::string>>(r, "allowedIPs"));
  c.keepalive = TRY(null_as_empty<std::int64_t>(r, "keepalive"));
  return c;
}

namespace {

std::vector<std::string> wire_texts(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(wire_text(t));
  return out;
}

}  // namespace

void write_json(json::Writer& w, const TunnelConfig& c) {
  w.begin_object();
  w.member("privateKey", wire_text(c.privateKey));
  w.member("addresses", wire_texts(c.addresses));
  w.member("dns", wire_texts(c.dns));
  w.member("mtu", c.mtu);
  w.member("publicKey", wire_text(c.publicKey));
  if (!c.presharedKey.empty()) w.member("presharedKey", wire_text(c.presharedKey));
  w.member("endpoint", wire_text(c.endpoint));
  w.member("allowedIPs", wire_texts(c.allowedIPs));
  w.member("keepalive", c.keepalive);
  w.end_object();
}

}  // namespace novra::tunnel::wire
