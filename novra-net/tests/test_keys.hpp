#pragma once
// WireGuard-shaped keys (base64 of 32 bytes) for the tests.
#include <string_view>

namespace novra::net::testing {

inline constexpr std::string_view kPrivateKey = "Uuo3W4cvcTDiTzkbwX+5Ppj50PUO37uZ/nBbC6up40I=";
inline constexpr std::string_view kPublicKey = "v/AHTqyLQCZVN8IsNRzMZ78ydbaDbsY/vlDfbCTvVm0=";
inline constexpr std::string_view kPresharedKey = "MfeSgOuVSjWLD/FlTpd7Z9DKtNtqRDwvjxxxudkdwcQ=";

}  // namespace novra::net::testing
