#pragma once
// The one error of the studio VPN: a code from a closed set and, for all but
// notConfigured and notAllowed, a detail text. Commands and the status record
// show it as {"code", "message"}, the message being the user text with the
// detail inserted.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace novra::net {

enum class NetErrorCode : std::uint8_t {
  notConfigured = 0,
  confInvalid = 1,
  tunnelUnavailable = 2,
  serverUnreachable = 3,
  notAllowed = 4,
  dialFailed = 5,
  helperMissing = 6,
  helperCrashed = 7,
  keyStoreUnavailable = 8,
};

struct NetError {
  NetErrorCode code = NetErrorCode::notConfigured;
  std::string detail;  // empty and unused for the two codes without one

  static NetError not_configured() { return {NetErrorCode::notConfigured, {}}; }
  static NetError conf_invalid(std::string d) { return {NetErrorCode::confInvalid, std::move(d)}; }
  static NetError tunnel_unavailable(std::string d) { return {NetErrorCode::tunnelUnavailable, std::move(d)}; }
  static NetError server_unreachable(std::string d) { return {NetErrorCode::serverUnreachable, std::move(d)}; }
  static NetError not_allowed() { return {NetErrorCode::notAllowed, {}}; }
  static NetError dial_failed(std::string d) { return {NetErrorCode::dialFailed, std::move(d)}; }
  static NetError helper_missing(std::string d) { return {NetErrorCode::helperMissing, std::move(d)}; }
  static NetError helper_crashed(std::string d) { return {NetErrorCode::helperCrashed, std::move(d)}; }
  static NetError key_store_unavailable(std::string d) { return {NetErrorCode::keyStoreUnavailable, std::move(d)}; }

  // Codes equal and, where a detail belongs to the code, details equal byte for byte.
  friend bool operator==(const NetError& a, const NetError& b);
};

bool net_error_has_detail(NetErrorCode code);
std::string_view net_error_code_name(NetErrorCode code);
// The user text, e.g. "connection failed: <detail>".
std::string net_error_display(const NetError& error);
nlohmann::ordered_json net_error_to_json(const NetError& error);

}  // namespace novra::net
