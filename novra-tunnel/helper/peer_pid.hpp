#pragma once
// Which local process holds the other end of an accepted loopback TCP
// connection: the kernel's TCP table (/proc/net/tcp) gives the socket's
// inode, and the process whose descriptors hold that socket owns it.
#include <cstdint>
#include <optional>

namespace novra::tunnel::helper {

// `fd` is the accepted socket; none when the owner cannot be found.
std::optional<std::uint32_t> peer_pid(int fd);

}  // namespace novra::tunnel::helper
