/*
 * Turns a TunnelConfig into JSON and back, and derives a reduced form that leaves out the private
 * and preshared keys. Writer and reader share their key names, so a key renamed in
 * tunnel_config_to_json has to be renamed in read_tunnel_config and its kFields as well, or text
 * written here no longer reads back. Reading stops at the first field that fails, and the public
 * entry point turns that error into a NetError.
 */
#include "novra-net/tunnel_config.hpp"

#include <nlohmann/json.hpp>

#include "novra-core/json_read.hpp"

namespace novra::net {

nlohmann::ordered_json tunnel_config_to_json(const TunnelConfig& c) {
  nlohmann::ordered_json j;
  j["privateKey"] = c.privateKey;
  j["addresses"] = c.addresses;
  j["dns"] = c.dns;
  j["mtu"] = c.mtu;
  j["publicKey"] = c.publicKey;
  // Left out instead of written as null; the reader takes a missing key as none, so the optional
  // survives a round trip.
  if (c.presharedKey) j["presharedKey"] = *c.presharedKey;
  j["endpoint"] = c.endpoint;
  j["allowedIPs"] = c.allowedIPs;
  j["keepalive"] = c.keepalive;
  return j;
}

std::string tunnel_config_json_text(const TunnelConfig& c) { return tunnel_config_to_json(c).dump(); }

namespace {

core::json::Result<TunnelConfig> read_tunnel_config(core::json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"privateKey", "addresses",  "dns",        "mtu",      "publicKey",
                                                 "presharedKey", "endpoint", "allowedIPs", "keepalive"};
  if (!v.is_object()) return std::unexpected(core::json::invalid_type(v, "struct TunnelConfig"));
  auto r = TRY(core::json::Record::open(v, "TunnelConfig", kFields));
  // The struct's defaults do not stand in for missing keys here: mtu and keepalive are required,
  // so text without them fails instead of yielding 1420 and 0.
  TunnelConfig c;
  c.privateKey = TRY(r.required<std::string>("privateKey"));
  c.addresses = TRY(r.required<std::vector<std::string>>("addresses"));
  c.dns = TRY(r.required<std::vector<std::string>>("dns"));
  c.mtu = TRY(r.required<std::uint16_t>("mtu"));
  c.publicKey = TRY(r.required<std::string>("publicKey"));
  c.presharedKey = TRY(r.optional<std::string>("presharedKey"));
  c.endpoint = TRY(r.required<std::string>("endpoint"));
  c.allowedIPs = TRY(r.required<std::vector<std::string>>("allowedIPs"));
  c.keepalive = TRY(r.required<std::uint16_t>("keepalive"));
  return c;
}

}  // namespace

std::expected<TunnelConfig, NetError> tunnel_config_from_json_text(std::string text) {
  auto c = core::json::read_text(std::move(text), read_tunnel_config);
  if (!c) return std::unexpected(NetError::conf_invalid(c.error().text()));
  return std::move(*c);
}

TunnelConfigView tunnel_config_view(const TunnelConfig& c) {
  // The public key is cut to its first 8 characters; a shorter key is kept whole, as substr from 0
  // does not throw. Of the preshared key only its presence is passed on.
  return TunnelConfigView{
      .addresses = c.addresses,
      .endpoint = c.endpoint,
      .allowedIPs = c.allowedIPs,
      .dns = c.dns,
      .serverKeyFingerprint = c.publicKey.substr(0, 8),
      .hasPresharedKey = c.presharedKey.has_value(),
  };
}

nlohmann::ordered_json tunnel_config_view_to_json(const TunnelConfigView& v) {
  nlohmann::ordered_json j;
  j["addresses"] = v.addresses;
  j["endpoint"] = v.endpoint;
  j["allowedIPs"] = v.allowedIPs;
  j["dns"] = v.dns;
  j["serverKeyFingerprint"] = v.serverKeyFingerprint;
  j["hasPresharedKey"] = v.hasPresharedKey;
  return j;
}

}  // namespace novra::net
