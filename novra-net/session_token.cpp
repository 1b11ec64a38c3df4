#include "novra-net/session_token.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "novra-core/hex.hpp"

namespace novra::net {

std::string new_session_token() {
  std::array<std::uint8_t, 32> bytes;
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A token that could be guessed would open the tunnel to any local
      // process; there is no safe way on without randomness.
      std::fputs("OS randomness\n", stderr);
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  return core::hex_lower(bytes);
}

}  // namespace novra::net
