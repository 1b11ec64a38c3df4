#include "novra-tunnel/helper/peer_pid.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <string>

namespace novra::tunnel::helper {

namespace {

// The inode of the socket whose local end is `local` and remote end `remote`
// (both as the kernel writes them: hex address in host byte order, hex port).
std::optional<unsigned long> socket_inode(const sockaddr_in& local, const sockaddr_in& remote) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    unsigned local_addr = 0, local_port = 0, remote_addr = 0, remote_port = 0, state = 0;
    unsigned long inode = 0;
    int slot = 0;
    if (std::sscanf(line.c_str(), " %d: %x:%x %x:%x %x %*x:%*x %*x:%*x %*x %*d %*d %lu", &slot, &local_addr,
                    &local_port, &remote_addr, &remote_port, &state, &inode) != 7)
      continue;
    if (local_addr == local.sin_addr.s_addr && local_port == ntohs(local.sin_port) &&
        remote_addr == remote.sin_addr.s_addr && remote_port == ntohs(remote.sin_port) && inode != 0)
      return inode;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> owner_of_inode(unsigned long inode) {
  const std::string want = fmt::format("socket:[{}]", inode);
  DIR* proc = ::opendir("/proc");
  if (!proc) return std::nullopt;
  std::optional<std::uint32_t> found;
  while (dirent* entry = ::readdir(proc)) {
    std::uint32_t pid = 0;
    std::string_view name = entry->d_name;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size()) continue;
    std::string fd_dir = fmt::format("/proc/{}/fd", pid);
    DIR* fds = ::opendir(fd_dir.c_str());
    if (!fds) continue;
    while (dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      char target[64] = {};
      std::string link = fd_dir + "/" + fd->d_name;
      ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0 && want == std::string_view(target, std::size_t(n))) {
        found = pid;
        break;
      }
    }
    ::closedir(fds);
    if (found) break;
  }
  ::closedir(proc);
  return found;
}

}  // namespace

std::optional<std::uint32_t> peer_pid(int fd) {
  sockaddr_storage local{}, remote{};
  socklen_t local_len = sizeof local, remote_len = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_len) != 0)
    return std::nullopt;
  if (local.ss_family != AF_INET || remote.ss_family != AF_INET) return std::nullopt;
  // The client's socket is the row whose local end is our remote end.
  auto inode = socket_inode(*reinterpret_cast<sockaddr_in*>(&remote), *reinterpret_cast<sockaddr_in*>(&local));
  if (!inode) return std::nullopt;
  return owner_of_inode(*inode);
}

}  // namespace novra::tunnel::helper
