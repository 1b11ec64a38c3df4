/*
 * Sets up and tears down a WireGuard peer by running ip, wg, wireguard-go, python3 and dnsmasq as
 * child processes. The constructor makes keys, namespaces, links, the tunnel and then the
 * services, because later steps use what earlier ones made; the destructor stops the daemons
 * before it deletes the namespaces. Names carry the process id, so test processes can run side by
 * side. Setup goes through must_run, which records a test failure and carries on, while polling
 * and teardown use run_program and tolerate failure. The last functions weigh the traffic counters
 * of both ends against the datagrams the kernel dropped.
 */
#include "novra-tunnel/tests/peer_netns.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/spawn_process.hpp"
#include "testing/run_program.hpp"

namespace novra::tunnel::testing {

namespace {

// wg ends a key with a newline, which would otherwise travel on into later arguments.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Writes all the input before it reads any output, which suits short input such as a key of 44
// characters. A failed start returns an empty string, and the exit status is not judged.
std::string run_with_input(const std::vector<std::string>& argv, const std::string& input) {
  platform::ProcessSpec spec{.argv = argv, .stdin_bytes = input};
  auto child = platform::spawn_process(spec, {.in = platform::Stdio::pipe, .out = platform::Stdio::pipe,
                                              .err = platform::Stdio::null});
  if (!child) return "";
  [[maybe_unused]] auto w = ::write(child->stdin_fd.get(), input.data(), input.size());
  // `wg pubkey` reads to the end of its input; with this end left open, the read below would wait
  // forever.
  child->stdin_fd.reset();
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(child->stdout_fd.get(), buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
  // The wait reaps the child, so that no zombie stays behind.
  int status = 0;
  ::waitpid(child->pid, &status, 0);
  return trimmed(out);
}

// The servers of the peer. On port 7000 every byte comes back as it
// arrives, and the end of what the client sends ends what it gets back; on
// port 7002 all of it comes back reversed, only after the client's end; on
// port 7004 the server reads nothing for three seconds (its small receive
// buffer fills and its window shuts), then sends 4 MiB before it reads at all.
constexpr const char* kEchoServer = R"(
import socket, threading, time
def serve(c):
    try:
        while True:
            b = c.recv(65536)
            if not b:
                c.shutdown(socket.SHUT_WR)
                break
            c.sendall(b)
    except OSError:
        pass
    c.close()
def collect(c):
    # Answers only once the client has ended its side.
    got = b''
    while True:
        b = c.recv(65536)
        if not b:
            break
        got += b
    c.sendall(got[::-1])
    c.close()
def stall(c):
    time.sleep(3)
    c.sendall(bytes(range(256)) * 16384)
    while c.recv(65536):
        pass
    c.close()
def listen(port, handler, small=False):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if small:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
    s.bind(('10.77.0.1', port))
    s.listen(512)
    while True:
        c, _ = s.accept()
        threading.Thread(target=handler, args=(c,), daemon=True).start()
threading.Thread(target=listen, args=(7002, collect), daemon=True).start()
threading.Thread(target=listen, args=(7004, stall, True), daemon=True).start()
listen(7000, serve)
)";

}  // namespace

// EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. After a
// failure the caller still gets whatever was printed, possibly nothing.
std::string must_run(const std::vector<std::string>& argv) {
  auto r = novra::testing::run_program(argv);
  std::string joined;
  for (const auto& a : argv) joined += a + " ";
  EXPECT_TRUE(r.succeeded()) << joined << ": " << r.err << r.out;
  return trimmed(r.out);
}

// Names only the first thing found lacking.
std::optional<std::string> PeerNetns::missing() {
  if (::geteuid() != 0) return "not root: network namespaces need root";
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) return "no /dev/net/tun";
  for (const char* program : {"ip", "wireguard-go", "wg", "python3", "dnsmasq"})
    if (!novra::testing::program_available(program)) return std::string(program) + " is not installed";
  return std::nullopt;
}

PeerNetns::PeerNetns(std::string psk) : preshared_key(std::move(psk)) {
  // Linux allows 15 characters for an interface name: three letters, a process id of up to seven
  // digits and one more letter make 11.
  std::string tag = "nvt" + std::to_string(::getpid());
  client_ns = tag + "c";
  peer_ns = tag + "p";
  // wireguard-go's control socket is named after the interface in a folder
  // all namespaces share, so the interface is named after us too.
  wg_ = tag + "w";
  dir_ = std::filesystem::temp_directory_path() / ("novra-" + tag);
  std::filesystem::create_directories(dir_);
  // Private and preshared keys are written to files here, so only the owner may look in.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);

  our_private_key = must_run({"wg", "genkey"});
  our_public_key_ = run_with_input({"wg", "pubkey"}, our_private_key + "\n");
  peer_private_key_ = must_run({"wg", "genkey"});
  peer_public_key = run_with_input({"wg", "pubkey"}, peer_private_key_ + "\n");

  must_run({"ip", "netns", "add", client_ns});
  must_run({"ip", "netns", "add", peer_ns});
  std::string a = tag + "a", b = tag + "b";
  // Both ends are created straight inside their namespaces, so neither shows up in the one the
  // test started in.
  must_run({"ip", "link", "add", a, "netns", client_ns, "type", "veth", "peer", "name", b, "netns", peer_ns});
  must_run({"ip", "-n", client_ns, "addr", "add", "192.168.77.1/24", "dev", a});
  must_run({"ip", "-n", peer_ns, "addr", "add", "192.168.77.2/24", "dev", b});
  // Interfaces in a new namespace start down, loopback included, and a veth pair carries traffic
  // only with both ends up.
  for (const auto& [ns, dev] : {std::pair{client_ns, a}, std::pair{peer_ns, b}}) {
    must_run({"ip", "-n", ns, "link", "set", dev, "up"});
    must_run({"ip", "-n", ns, "link", "set", "lo", "up"});
  }
  start_wireguard();
  must_run({"ip", "-n", peer_ns, "addr", "add", "10.77.0.1/24", "dev", wg_});
  must_run({"ip", "-n", peer_ns, "link", "set", wg_, "up"});
  echo_ = spawn_in_peer({"python3", "-c", kEchoServer});
  dns_ = spawn_in_peer({"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                        "--listen-address=10.77.0.1", "--bind-interfaces", "--user=root",
                        "--pid-file=" + dir_ + "/dnsmasq.pid", "--local=/studio.test/",
                        "--host-record=echo.studio.test,10.77.0.1", "--host-record=v6only.studio.test,fd77::5",
                        "--host-record=outside.studio.test,10.88.0.1"});
  // The services are ready once they listen.
  for (int i = 0; i < 100; ++i) {
    // Looks up to 100 times with 50 ms between, about five seconds of sleep. Running out of tries
    // is not reported here.
    auto r = novra::testing::run_program({"ip", "netns", "exec", peer_ns, "ss", "-Hltun"});
    if (r.out.find("10.77.0.1:7000") != std::string::npos && r.out.find("10.77.0.1:7002") != std::string::npos &&
        r.out.find("10.77.0.1:7004") != std::string::npos && r.out.find("10.77.0.1:53") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Leaves the address and the link state to the caller, as both can be set only once the interface
// exists.
void PeerNetns::start_wireguard() {
  // Kept in the foreground so that the process id stays the daemon's own, which stop() relies on.
  wireguard_ = spawn_in_peer({"env", "WG_PROCESS_FOREGROUND=1", "wireguard-go", "-f", wg_});
  for (int i = 0; i < 100; ++i) {
    // The link alone is not enough: `wg set` below talks to the control socket, so that has to
    // answer too.
    if (novra::testing::run_program({"ip", "-n", peer_ns, "link", "show", wg_}).succeeded() &&
        novra::testing::run_program({"ip", "netns", "exec", peer_ns, "wg", "show", wg_}).succeeded())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string key_file = dir_ + "/peer.key";
  // The temporary stream is closed at the end of the statement, so the key is on file before wg
  // reads it.
  std::ofstream(key_file) << peer_private_key_ << "\n";
  std::vector<std::string> set = {"ip",          "netns",    "exec", peer_ns, "wg",         "set",
                                  wg_,         "private-key", key_file, "listen-port", "51820", "peer",
                                  our_public_key_, "allowed-ips", "10.77.0.2/32"};
  if (!preshared_key.empty()) {
    std::string psk_file = dir_ + "/psk";
    std::ofstream(psk_file) << preshared_key << "\n";
    // Appended last, these words still belong to the `peer` section that precedes them.
    set.insert(set.end(), {"preshared-key", psk_file});
  }
  must_run(set);
}

void PeerNetns::restart_wireguard() {
  stop(wireguard_);
  // The old interface must be gone before a new one can take its name. Its address and up state go
  // with it, so both are set again below; the echo and DNS servers are left running.
  for (int i = 0; i < 100 && novra::testing::run_program({"ip", "-n", peer_ns, "link", "show", wg_}).succeeded(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  start_wireguard();
  must_run({"ip", "-n", peer_ns, "addr", "add", "10.77.0.1/24", "dev", wg_});
  must_run({"ip", "-n", peer_ns, "link", "set", wg_, "up"});
}

void PeerNetns::change_client_address(const std::string& cidr) {
  std::string a = "nvt" + std::to_string(::getpid()) + "a";
  must_run({"ip", "-n", client_ns, "addr", "flush", "dev", a});
  must_run({"ip", "-n", client_ns, "addr", "add", cidr, "dev", a});
}

pid_t PeerNetns::spawn_in_peer(const std::vector<std::string>& argv) {
  std::vector<std::string> full = {"ip", "netns", "exec", peer_ns};
  full.insert(full.end(), argv.begin(), argv.end());
  platform::ProcessSpec spec{.argv = full, .die_with_parent = true};
  auto child = platform::spawn_process(spec, {.in = platform::Stdio::null, .out = platform::Stdio::null,
                                              .err = platform::Stdio::null});
  // Four words were put in front, so full[4] is the program itself. On failure the -1 returned is
  // one that stop() passes over.
  EXPECT_TRUE(child.has_value()) << full[4];
  return child ? child->pid : -1;
}

// Resets the caller's pid to -1, so a second call does nothing. The guard matters because the pid
// is negated: -1 would signal process 1, and 0 our own group. SIGTERM gets 100 tries of 20 ms, two
// seconds, before SIGKILL.
void PeerNetns::stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);  // its own process group
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  pid = -1;
}

void PeerNetns::enter_client() {
  // Opened before the move, because afterwards this path names the client's namespace and the way
  // back would be lost.
  home_ns_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  int fd = ::open(("/run/netns/" + client_ns).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
  ::close(fd);
}

void PeerNetns::leave_client() {
  // Without an earlier enter_client there is nothing to undo, so the destructor can call this
  // unconditionally.
  if (home_ns_ < 0) return;
  ::setns(home_ns_, CLONE_NEWNET);
  ::close(home_ns_);
  home_ns_ = -1;
}

PeerDump PeerNetns::dump() const {
  auto r = novra::testing::run_program({"ip", "netns", "exec", peer_ns, "wg", "show", wg_, "dump"});
  std::istringstream lines(r.out);
  std::string line;
  std::getline(lines, line);  // the interface
  PeerDump d;
  // Without a peer line the result keeps its zero counters.
  if (!std::getline(lines, line)) return d;
  std::istringstream fields(line);
  std::string pub, psk, allowed;
  // Splitting on whitespace works because no field contains any. The counters are the peer's view:
  // rx is what our side sent.
  fields >> pub >> psk >> d.endpoint >> allowed >> d.latest_handshake >> d.rx >> d.tx;
  return d;
}

std::uint64_t udp_buffer_drops(const std::string& ns) {
  auto r = novra::testing::run_program({"ip", "netns", "exec", ns, "cat", "/proc/net/snmp"});
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // The kernel prints two such rows, names and then values, matched by column below. The colon
    // and space keep UdpLite rows out.
    if (!line.starts_with("Udp: ")) continue;
    std::istringstream words(line);
    rows.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
  }
  if (rows.size() < 2) return 0;
  for (std::size_t i = 0; i < rows[0].size() && i < rows[1].size(); ++i)
    if (rows[0][i] == "RcvbufErrors") return std::stoull(rows[1][i]);
  return 0;
}

void expect_counts_beside_drops(std::int64_t sent, std::int64_t received, std::uint64_t drops) {
  if (drops == 0) {
    EXPECT_EQ(sent, received);
    return;
  }
  // A data message of the default MTU: the packet, 16 bytes of header and
  // 16 of authentication tag.
  constexpr std::int64_t kLargestMessage = 1420 + 32;
  // With three drops, the gap has to be above zero and at most 3 * 1452 = 4356 bytes.
  EXPECT_GT(sent, received) << drops << " dropped";
  EXPECT_LE(sent - received, std::int64_t(drops) * kLargestMessage) << drops << " dropped";
}

PeerNetns::~PeerNetns() {
  // First, so that this thread is not still inside a namespace about to be deleted.
  leave_client();
  stop(dns_);
  stop(echo_);
  stop(wireguard_);
  novra::testing::run_program({"ip", "netns", "del", client_ns});
  novra::testing::run_program({"ip", "netns", "del", peer_ns});
  std::error_code ec;
  // The error_code form does not throw on a failed removal, which would end the program from a
  // destructor.
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace novra::tunnel::testing
