#pragma once
// A real OpenSSH server on loopback for one test, with a configuration of its
// own: absolute paths into the test's folder, its own Ed25519 host key, no
// passwords, and logins as the running user (root in CI) with the keys of one
// authorized_keys file that the test writes. stop() (also run by the
// destructor) ends it and reaps it.
//
// `bin_overlay`, when given, is a folder mounted over /usr/local/bin for the
// server and its sessions only (a private mount namespace), so that programs
// there come first on the remote search path without shadowing anything for
// the rest of the machine.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace novra::testing {

class SshdServer {
 public:
  struct Options {
    std::filesystem::path dir;              // configuration, host key, logs
    std::filesystem::path authorized_keys;  // read on every login
    std::optional<std::filesystem::path> bin_overlay;
  };

  // Why this machine cannot run one (not root, no sshd, no unshare for an
  // overlay), for a skip message; none when it can.
  static std::optional<std::string> unavailable(bool with_overlay = false);

  explicit SshdServer(Options options);
  ~SshdServer();
  SshdServer(const SshdServer&) = delete;
  SshdServer& operator=(const SshdServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string user() const;
  // "SHA256:..." of the current host key, as ssh-keygen -l prints it.
  std::string host_key_fingerprint() const;
  // Restarts on the same port with a freshly made host key.
  void replace_host_key();
  // The server's log (sshd -e) so far.
  std::string log() const;
  void stop();

 private:
  void make_host_key();
  void start();

  Options options_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace novra::testing
