#pragma once
// The one error of the tunnel library: a text for the app, built behind
// prefixes as it travels up, and the kind of the innermost failure, which
// survives every prefix so that callers can still tell a dial deadline or a
// destination outside AllowedIPs from other failures.
#include <string>
#include <string_view>

namespace novra::tunnel {

enum class ErrorKind {
  Other,
  DeadlineExceeded,
  OutsideAllowedIPs,
  Closed,  // the connection or the tunnel was closed under the caller
};

struct TunnelError {
  ErrorKind kind = ErrorKind::Other;
  std::string text;

  // "<prefix><text>", the kind kept.
  TunnelError wrapped(std::string_view prefix) const { return {kind, std::string(prefix) + text}; }
};

inline TunnelError tunnel_error(std::string text) { return {ErrorKind::Other, std::move(text)}; }

// Text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);

}  // namespace novra::tunnel
