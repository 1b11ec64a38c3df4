#pragma once
// Which local process may use the gateway's SOCKS5 path: the program itself
// and the web view processes it started for its window, found from the
// kernel's TCP table (/proc/net/tcp: the socket's inode) and the process
// that holds that socket (/proc/<pid>/fd), then checked by ancestry: the
// owner and every process between it and the program must be a web view
// process, and the program must be reached within 6 parent steps.
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "novra-net/gateway_state.hpp"

namespace novra::net {

inline constexpr int kPeerAncestorLimit = 6;

// The processes WebKitGTK starts for a window (executable file names).
std::vector<std::string> webkit_process_names();

// The inode of the IPv4 TCP socket whose local end is `peer` and whose
// remote port is `local`'s, from a /proc/net/tcp text.
std::optional<std::uint64_t> tcp_socket_inode(std::string_view table, const sockaddr_storage& peer,
                                              const sockaddr_storage& local);
// The process holding a socket of that inode, from /proc under `proc_root`.
std::optional<pid_t> socket_inode_owner(std::uint64_t inode, const std::filesystem::path& proc_root = "/proc");
// The process holding the peer's end of a loopback connection; none for IPv6.
std::optional<pid_t> peer_owner_pid(const sockaddr_storage& peer, const sockaddr_storage& local);

struct ProcessInfo {
  std::string name;  // the executable's file name
  pid_t parent = 0;
};
std::optional<ProcessInfo> read_process_info(pid_t pid, const std::filesystem::path& proc_root = "/proc");

class WebViewPeerCheck final : public PeerCheck {
 public:
  // `browser_names`: the executable names that count as this program's web
  // view processes; `app_pid`: the program (ours by default).
  explicit WebViewPeerCheck(std::vector<std::string> browser_names = webkit_process_names(),
                            std::optional<pid_t> app_pid = std::nullopt);
  bool allow_peer(const sockaddr_storage& peer, const sockaddr_storage& local) override;
  std::uint32_t owner_pid(const sockaddr_storage& peer, const sockaddr_storage& local) override;
  // The ancestry rule alone.
  bool allow_process(pid_t owner) const;

 private:
  bool is_browser(const std::optional<ProcessInfo>& info) const;

  std::vector<std::string> names_;
  pid_t app_pid_;
};

}  // namespace novra::net
