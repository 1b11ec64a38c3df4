/*
 * Runs a real sshd on a loopback port with a configuration, host key and log of its own in
 * options_.dir. The constructor prepares the folder and the keys, then tries ports until start()
 * leaves a child running. pid_ carries the state between the methods: negative means no server,
 * otherwise it is the child that stop() must signal and reap. start() reports failure just through
 * pid_, so its callers check it and throw with the log's text.
 */
#include "testing/sshd_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/spawn_process.hpp"
#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"

namespace novra::testing {
namespace fs = std::filesystem;
namespace {

// An absolute path, which sshd demands because it executes itself again for connections.
constexpr const char* kSshd = "/usr/sbin/sshd";

// Binds to port 0 and reads back the number the system chose. The port is free again once the
// socket closes, so another process may take it before sshd does; the constructor tries up to five
// ports for that reason.
std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

std::optional<std::string> SshdServer::unavailable(bool with_overlay) {
  if (::geteuid() != 0) return "the test sshd logs in as root; not running as root";
  if (!fs::exists(kSshd)) return std::string(kSshd) + " is not installed";
  if (!program_available("ssh") || !program_available("ssh-keygen")) return "ssh or ssh-keygen is not installed";
  if (with_overlay && run_program({"unshare", "--mount", "--propagation", "private", "true"}).exit_code != 0)
    return "no private mount namespace here (unshare --mount failed)";
  return std::nullopt;
}

SshdServer::SshdServer(Options options) : options_(std::move(options)) {
  fs::create_directories(options_.dir);
  // sshd refuses to start without its privilege-separation folder.
  fs::create_directories("/run/sshd");
  if (!fs::exists(options_.authorized_keys)) write_file(options_.authorized_keys, "");
  make_host_key();
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = free_loopback_port();
    start();
  }
  if (pid_ < 0) throw std::runtime_error("sshd did not start: " + log());
}

SshdServer::~SshdServer() { stop(); }

std::string SshdServer::user() const {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw ? pw->pw_name : "root";
}

void SshdServer::make_host_key() {
  const fs::path key = options_.dir / "ssh_host_ed25519_key";
  // ssh-keygen asks before it overwrites a key, so the old pair goes first.
  fs::remove(key);
  fs::remove(fs::path(key.native() + ".pub"));
  auto made = run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()});
  if (!made.succeeded()) throw std::runtime_error("ssh-keygen for the host key: " + made.err);
}

std::string SshdServer::host_key_fingerprint() const {
  auto listed = run_program({"ssh-keygen", "-l", "-E", "sha256", "-f", (options_.dir / "ssh_host_ed25519_key.pub").string()});
  // "256 SHA256:... comment (ED25519)"
  auto begin = listed.out.find("SHA256:");
  if (begin == std::string::npos) return "";
  // In "256 SHA256:abc me (ED25519)" begin is 4 and the next space is at 14, so 10 characters,
  // "SHA256:abc", come back.
  return listed.out.substr(begin, listed.out.find(' ', begin) - begin);
}

std::string SshdServer::log() const { return read_file(options_.dir / "sshd.log"); }

void SshdServer::start() {
  const fs::path config = options_.dir / "sshd_config";
  // Written anew on each start because the port can differ. StrictModes is off so that the modes
  // and owners of the scratch folders do not make sshd refuse the keys.
  write_file(config, "Port " + std::to_string(port_) +
                         "\n"
                         "ListenAddress 127.0.0.1\n"
                         "HostKey " + (options_.dir / "ssh_host_ed25519_key").string() +
                         "\n"
                         "PidFile " + (options_.dir / "sshd.pid").string() +
                         "\n"
                         "AuthorizedKeysFile " + options_.authorized_keys.string() +
                         "\n"
                         "StrictModes no\n"
                         "PermitRootLogin prohibit-password\n"
                         "PasswordAuthentication no\n"
                         "KbdInteractiveAuthentication no\n"
                         "UsePAM no\n"
                         "PrintMotd no\n"
                         "LogLevel VERBOSE\n");
  // sshd -e logs to its standard error, which the shell sends to the log.
  const std::string run = "exec \"$@\" 2>>\"$NOVRA_SSHD_LOG\"";
  platform::ProcessSpec process;
  process.env.push_back({"NOVRA_SSHD_LOG", (options_.dir / "sshd.log").string()});
  if (options_.bin_overlay) {
    process.env.push_back({"NOVRA_SSHD_OVERLAY", options_.bin_overlay->string()});
    // The bind is made inside the new namespace, so just this sshd and its sessions see the
    // overlay; && keeps sshd from starting when the mount fails.
    process.argv = {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                 "mount --bind \"$NOVRA_SSHD_OVERLAY\" /usr/local/bin && " + run};
  } else {
    process.argv = {"sh", "-c", run};
  }
  // After sh -c and its script the first word is $0 and the rest are "$@", so exec runs sshd in
  // the shell's place and pid_ is sshd itself. -D keeps it in the foreground, so that its exit can
  // be waited for.
  process.argv.insert(process.argv.end(), {"sh", kSshd, "-D", "-e", "-f", config.string()});
  auto child = platform::spawn_process(process, platform::StdioSetup{platform::Stdio::null, platform::Stdio::null,
                                                                  platform::Stdio::null});
  if (!child) return;
  pid_ = child->pid;
  // Ready once it accepts; gone when it could not listen (port taken) or failed.
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its number must not be signalled or waited for again.
      pid_ = -1;
      return;
    }
    if (accepts(port_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // No connection after 200 tries 50 ms apart, about 10 s: end the child, which also marks the
  // start as failed.
  stop();
}

// port_ is kept, so clients find another key at the same address.
void SshdServer::replace_host_key() {
  stop();
  make_host_key();
  start();
  if (pid_ < 0) throw std::runtime_error("sshd did not restart: " + log());
}

void SshdServer::stop() {
  // This guard matters: with pid_ at -1, kill would be given 1, the system's first process.
  if (pid_ < 0) return;
  ::kill(-pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace novra::testing
