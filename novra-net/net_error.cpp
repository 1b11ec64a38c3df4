#include "novra-net/net_error.hpp"

#include <nlohmann/json.hpp>

namespace novra::net {

bool net_error_has_detail(NetErrorCode code) {
  return code != NetErrorCode::notConfigured && code != NetErrorCode::notAllowed;
}

bool operator==(const NetError& a, const NetError& b) {
  if (a.code != b.code) return false;
  return !net_error_has_detail(a.code) || a.detail == b.detail;
}

std::string_view net_error_code_name(NetErrorCode code) {
  switch (code) {
    case NetErrorCode::notConfigured: return "notConfigured";
    case NetErrorCode::confInvalid: return "confInvalid";
    case NetErrorCode::tunnelUnavailable: return "tunnelUnavailable";
    case NetErrorCode::serverUnreachable: return "serverUnreachable";
    case NetErrorCode::notAllowed: return "notAllowed";
    case NetErrorCode::dialFailed: return "dialFailed";
    case NetErrorCode::helperMissing: return "helperMissing";
    case NetErrorCode::helperCrashed: return "helperCrashed";
    case NetErrorCode::keyStoreUnavailable: return "keyStoreUnavailable";
  }
  return "notConfigured";
}

std::string net_error_display(const NetError& e) {
  switch (e.code) {
    case NetErrorCode::notConfigured: return "no studio VPN config on this device";
    case NetErrorCode::confInvalid: return "this VPN file can't be used: " + e.detail;
    case NetErrorCode::tunnelUnavailable: return "the studio VPN is not connected (" + e.detail + ")";
    case NetErrorCode::serverUnreachable:
      return "the VPN is connected but the Novra server didn't respond (" + e.detail + ")";
    case NetErrorCode::notAllowed: return "that address is outside the studio VPN";
    case NetErrorCode::dialFailed: return "connection failed: " + e.detail;
    case NetErrorCode::helperMissing: return "Novra's VPN component is missing or was blocked: " + e.detail;
    case NetErrorCode::helperCrashed: return "Novra's VPN component stopped: " + e.detail;
    case NetErrorCode::keyStoreUnavailable:
      return "can't access this device's VPN key in the keyring: " + e.detail;
  }
  return {};
}

nlohmann::ordered_json net_error_to_json(const NetError& e) {
  nlohmann::ordered_json j;
  j["code"] = net_error_code_name(e.code);
  j["message"] = net_error_display(e);
  return j;
}

}  // namespace novra::net
