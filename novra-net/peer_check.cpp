#include "novra-net/peer_check.hpp"

#include <netinet/in.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>


namespace novra::net {
namespace {

namespace fs = std::filesystem;

std::optional<std::uint64_t> hex_number(std::string_view text) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string read_proc_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::vector<std::string> webkit_process_names() { return {"WebKitWebProcess", "WebKitNetworkProcess", "WebKitGPUProcess"}; }

std::optional<std::uint64_t> tcp_socket_inode(std::string_view table, const sockaddr_storage& peer,
                                              const sockaddr_storage& local) {
  if (peer.ss_family != AF_INET || local.ss_family != AF_INET) return std::nullopt;
  const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
  const auto& l = reinterpret_cast<const sockaddr_in&>(local);
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local_text, remote_text, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local_text >> remote_text >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    auto colon = local_text.find(':');
    auto rcolon = remote_text.find(':');
    if (colon == std::string::npos || rcolon == std::string::npos) continue;
    // The address is the raw network-order word printed as a host integer;
    // the ports are printed in host order.
    auto address = hex_number(std::string_view(local_text).substr(0, colon));
    auto port = hex_number(std::string_view(local_text).substr(colon + 1));
    auto remote_port = hex_number(std::string_view(remote_text).substr(rcolon + 1));
    if (!address || !port || !remote_port) continue;
    if (static_cast<std::uint32_t>(*address) != p.sin_addr.s_addr || *port != ntohs(p.sin_port) ||
        *remote_port != ntohs(l.sin_port))
      continue;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(inode.data(), inode.data() + inode.size(), n);
    if (ec != std::errc() || n == 0) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

std::optional<pid_t> socket_inode_owner(std::uint64_t inode, const fs::path& proc_root) {
  std::string wanted = "socket:[" + std::to_string(inode) + "]";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(proc_root, ec)) {
    std::string name = entry.path().filename();
    pid_t pid = 0;
    auto [end, perr] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (perr != std::errc() || end != name.data() + name.size()) continue;
    std::error_code fd_ec;
    for (const auto& fd : fs::directory_iterator(entry.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      auto target = fs::read_symlink(fd.path(), link_ec);
      if (!link_ec && target == wanted) return pid;
    }
  }
  return std::nullopt;
}

std::optional<pid_t> peer_owner_pid(const sockaddr_storage& peer, const sockaddr_storage& local) {
  if (peer.ss_family != AF_INET) return std::nullopt;
  auto inode = tcp_socket_inode(read_proc_text("/proc/net/tcp"), peer, local);
  if (!inode) return std::nullopt;
  return socket_inode_owner(*inode);
}

std::optional<ProcessInfo> read_process_info(pid_t pid, const fs::path& proc_root) {
  fs::path dir = proc_root / std::to_string(pid);
  std::string stat = read_proc_text(dir / "stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  std::error_code ec;
  auto exe = fs::read_symlink(dir / "exe", ec);
  if (ec) return std::nullopt;
  return ProcessInfo{.name = exe.filename().string(), .parent = parent};
}

WebViewPeerCheck::WebViewPeerCheck(std::vector<std::string> browser_names, std::optional<pid_t> app_pid)
    : names_(std::move(browser_names)), app_pid_(app_pid.value_or(::getpid())) {}

bool WebViewPeerCheck::is_browser(const std::optional<ProcessInfo>& info) const {
  if (!info) return false;
  for (const auto& n : names_)
    if (info->name == n) return true;
  return false;
}

bool WebViewPeerCheck::allow_process(pid_t owner) const {
  if (owner == app_pid_) return true;
  auto current = read_process_info(owner);
  if (!is_browser(current)) return false;
  for (int step = 0; step < kPeerAncestorLimit; ++step) {
    if (current->parent == app_pid_) return true;
    auto parent = read_process_info(current->parent);
    if (!is_browser(parent)) return false;
    current = std::move(parent);
  }
  return false;
}

bool WebViewPeerCheck::allow_peer(const sockaddr_storage& peer, const sockaddr_storage& local) {
  auto owner = peer_owner_pid(peer, local);
  return owner && allow_process(*owner);
}

std::uint32_t WebViewPeerCheck::owner_pid(const sockaddr_storage& peer, const sockaddr_storage& local) {
  return static_cast<std::uint32_t>(peer_owner_pid(peer, local).value_or(0));
}

}  // namespace novra::net
