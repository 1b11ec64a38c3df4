/*
 * Carries a SOCKS5 client from its greeting to a target host and port, reading each field at its
 * exact size so that bytes after the request stay in the socket. The success reply is not sent
 * here: the handshake returns a HostPort and leaves the caller to answer through socks_reply, with
 * socks_code_for turning a failed dial into a code. A request refused with a SOCKS code is
 * answered before HandshakeRefused is returned, while a malformed message ends in an IoError
 * without such a reply.
 */
#include "novra-net/socks_handshake.hpp"

#include <arpa/inet.h>

#include <array>

#include <fmt/format.h>

#include "novra-core/text.hpp"

namespace novra::net {
namespace {

IoError invalid(std::string text) { return IoError{IoErrorKind::failed, std::move(text)}; }

}  // namespace

std::expected<void, IoError> socks_reply(int client, std::uint8_t code) {
  const char reply[10] = {0x05, static_cast<char>(code), 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  return write_all(client, std::string_view(reply, sizeof reply));
}

std::uint8_t socks_code_for(const NetError& error) {
  switch (error.code) {
    case NetErrorCode::tunnelUnavailable:
    case NetErrorCode::notAllowed: return kSocksNotAllowed;
    case NetErrorCode::dialFailed: return kSocksHostUnreachable;
    default: return kSocksGeneralFailure;
  }
}

HandshakeResult socks_handshake(int client) {
  auto refuse = [&](std::uint8_t code) -> HandshakeResult {
    if (auto w = socks_reply(client, code); !w) return w.error();
    return HandshakeRefused{};
  };
  std::array<char, 2> greeting;
  if (auto r = read_exact(client, greeting); !r) return r.error();
  if (greeting[0] != 0x05) return invalid("not SOCKS5");
  std::string methods(static_cast<unsigned char>(greeting[1]), '\0');
  if (auto r = read_exact(client, methods); !r) return r.error();
  // The method bytes are a list, so a zero anywhere in it offers "no authentication". A count of 0
  // leaves the string empty and ends here too.
  if (methods.find('\0') == std::string::npos) {
    (void)write_all(client, std::string_view("\x05\xFF", 2));
    return invalid("no acceptable auth method");
  }
  if (auto w = write_all(client, std::string_view("\x05\x00", 2)); !w) return w.error();

  std::array<char, 4> head;
  if (auto r = read_exact(client, head); !r) return r.error();
  if (head[0] != 0x05) return invalid("bad request");
  std::string host;
  switch (static_cast<unsigned char>(head[3])) {
    case 0x01: {
      std::array<char, 4> a;
      if (auto r = read_exact(client, a); !r) return r.error();
      host = fmt::format("{}.{}.{}.{}", static_cast<unsigned char>(a[0]), static_cast<unsigned char>(a[1]),
                         static_cast<unsigned char>(a[2]), static_cast<unsigned char>(a[3]));
      break;
    }
    case 0x03: {
      char length = 0;
      if (auto r = read_exact(client, std::span<char>(&length, 1)); !r) return r.error();
      host.assign(static_cast<unsigned char>(length), '\0');
      if (auto r = read_exact(client, host); !r) return r.error();
      if (!core::valid_utf8(host)) return invalid("bad host name");
      break;
    }
    case 0x04: {
      std::array<char, 16> a;
      if (auto r = read_exact(client, a); !r) return r.error();
      char text[INET6_ADDRSTRLEN] = {};
      // glibc writes the RFC 5952 form, "::ffff:a.b.c.d" for mapped addresses.
      inet_ntop(AF_INET6, a.data(), text, sizeof text);
      host = text;
      break;
    }
    // The length of an unknown address type cannot be told, so the refusal goes out without
    // reading further.
    default: return refuse(kSocksAddressNotSupported);
  }
  std::array<char, 2> port;
  if (auto r = read_exact(client, port); !r) return r.error();
  // Checked only after the address and port are read, so the request is consumed whole before the
  // refusal.
  if (head[1] != 0x01) return refuse(kSocksCommandNotSupported);
  // High byte first: 0x01 0xBB gives 1 * 256 + 187 = 443. The unsigned casts keep 0xBB from being
  // sign-extended.
  auto p = static_cast<std::uint16_t>((static_cast<unsigned char>(port[0]) << 8) | static_cast<unsigned char>(port[1]));
  return HostPort{std::move(host), p};
}

}  // namespace novra::net
