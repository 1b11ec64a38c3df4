/*
 * Reads the key a host offers, compares it with the known-hosts file, and records or removes it
 * there. Fetching and trusting both scan the host afresh and go through the same comparison, which
 * answers known, new or an error for a changed key. Trusting also requires that the offered
 * fingerprint is the one the user confirmed before it appends a line. The OpenSSH tools do the
 * scanning and the matching in the file, and every entry is written, found and removed under the
 * same host pattern.
 */
#include "novra-deploy/host_keys.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "novra-core/text.hpp"
#include "platform/run_process.hpp"
#include "novra-deploy/deploy_files.hpp"
#include "novra-deploy/ssh_keygen.hpp"
#include "novra-deploy/ssh_runner.hpp"

namespace novra::deploy {
namespace fs = std::filesystem;
namespace {

// The key type ssh prefers when the host offers several.
constexpr std::string_view kPreferred[] = {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                           "ecdsa-sha2-nistp521", "rsa-sha2-512", "ssh-rsa"};

// An unlisted type gets the array's length, 6, and so ranks after every listed one instead of
// being dropped.
std::size_t preference(std::string_view type) {
  auto it = std::find(std::begin(kPreferred), std::end(kPreferred), type);
  return static_cast<std::size_t>(it - std::begin(kPreferred));
}

std::string joined(const std::vector<HostKey>& keys) {
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : ", ") + k.fingerprint;
  return out;
}

std::expected<HostKey, core::ApiError> scan(const DeployTarget& target) {
  platform::ProcessSpec process;
  // The "--" ends the options, so a host that starts with "-" is not read as one.
  process.argv = {ssh_exe_path("ssh-keyscan"), "-T", "10", "-p", std::to_string(target.sshPort), "--", target.sshHost};
  auto ran = platform::run_process(process);
  if (!ran) return std::unexpected(core::api_error_io("couldn't run ssh-keyscan: " + ran.error().error.message()));
  auto keys = host_keys_of_lines(core::utf8_lossy(ran->stdout_bytes));
  if (keys.empty())
    return std::unexpected(core::api_error_io("Couldn't reach " + deploy_host_pattern(target) +
                                              " to read its host key. Check the host and port."));
  // The list can't be empty here, which the dereference relies on. Among keys of equal rank the
  // first one printed wins.
  return *std::min_element(keys.begin(), keys.end(),
                           [](const HostKey& a, const HostKey& b) { return preference(a.type) < preference(b.type); });
}

std::expected<void, core::ApiError> append_line(const fs::path& path, const std::string& line) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(core::api_error_from_io(ec));
  // O_APPEND leaves the recorded entries in place, and the mode counts only when the file is
  // created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(core::api_error_from_io({errno, std::generic_category()}));
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close(), which may overwrite errno.
      std::error_code failed{errno, std::generic_category()};
      ::close(fd);
      return std::unexpected(core::api_error_from_io(failed));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return std::unexpected(core::api_error_from_io({errno, std::generic_category()}));
  return {};
}

// The keys `file` records for the host pattern, as ssh-keygen -F finds them
// (hashed entries included).
std::expected<std::vector<HostKey>, core::ApiError> known_keys(const std::string& pattern, const fs::path& file) {
  std::error_code ec;
  // Without a file nothing is recorded, so every host is new; ssh-keygen would report the missing
  // file as an error.
  if (!fs::exists(file, ec)) return std::vector<HostKey>{};
  platform::ProcessSpec process;
  process.argv = {ssh_exe_path("ssh-keygen"), "-F", pattern, "-f", file.string()};
  auto ran = platform::run_process(process);
  if (!ran) return std::unexpected(core::api_error_io("couldn't run ssh-keygen: " + ran.error().error.message()));
  // Exit 1 with no output: the host is not in the file.
  return host_keys_of_lines(core::utf8_lossy(ran->stdout_bytes));
}

// The offered key against what is recorded: known, new, or refused as changed.
std::expected<HostKeyCheck, core::ApiError> compare(const DeployTarget& target, HostKey offered) {
  // Starts as not known, so returning it unchanged means a new host.
  HostKeyCheck check{deploy_host_pattern(target), std::move(offered), false};
  auto known = TRY(host_keys_known(target));
  if (known.empty()) return check;
  for (const auto& k : known)
    if (k.type == check.offered.type && k.base64 == check.offered.base64) {
      check.known = true;
      return check;
    }
  // Keys are recorded for this host but none has both the type and the blob offered, so the user
  // must forget them first; nothing is replaced here.
  return std::unexpected(core::api_error_invalid_state(
      "The host key of " + check.host + " changed: Novra knows " + joined(known) + ", the host now offers " +
      check.offered.fingerprint + ". If the host was reinstalled, use Forget host key and check it again."));
}

}  // namespace

// OpenSSH's own spelling in known-hosts files: "example.org" on port 22 stays bare, on port 2222
// it becomes "[example.org]:2222". A different spelling would make the lookup miss the entry.
std::string host_pattern(std::string_view host, std::uint16_t port) {
  if (port == 22) return std::string(host);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

std::string deploy_host_pattern(const DeployTarget& target) { return host_pattern(target.sshHost, target.sshPort); }

std::expected<std::vector<HostKey>, core::ApiError> host_keys_known(const DeployTarget& target) {
  return known_keys(deploy_host_pattern(target), deploy_known_hosts_path());
}

// Begins with the general explanation and adds both fingerprints only for a changed host key. If
// either can't be found, the general error is returned as it is.
core::ApiError ssh_failure_explained(const SshTarget& target, const SshOutput& output, std::string_view label) {
  core::ApiError error = ssh_error_explain(output, label);
  // ssh exits with 255 for its own failures, but a remote command can return 255 too, so the
  // warning text must be present as well.
  if (output.exit_code != 255 || output.stderr_text.find("REMOTE HOST IDENTIFICATION HAS CHANGED") == std::string::npos)
    return error;
  // OpenSSH names the offered key on the line after "... sent by the remote host is".
  const std::string_view err = output.stderr_text;
  auto intro = err.find("sent by the remote host is");
  // The search starts at the intro so that a fingerprint printed earlier isn't taken for the
  // offered one.
  auto begin = intro == std::string_view::npos ? intro : err.find("SHA256:", intro);
  auto known = known_keys(host_pattern(target.host, target.port), target.known_hosts_path);
  if (begin == std::string_view::npos || !known || known->empty()) return error;
  std::string_view offered = err.substr(begin);
  // Cuts at the full stop that ends OpenSSH's sentence, as in "SHA256:abc."; base64 has no full
  // stop, so the fingerprint stays whole.
  offered = offered.substr(0, offered.find_first_of(". \r\n"));
  error.message += " Novra knows " + joined(*known) + "; the host now offers " + std::string(offered) + ".";
  return error;
}

// Only reports: a new key comes back with known false and is not recorded.
std::expected<HostKeyCheck, core::ApiError> host_key_fetch(const DeployTarget& target) {
  return compare(target, TRY(scan(target)));
}

std::expected<HostKeyCheck, core::ApiError> host_key_trust(const DeployTarget& target, std::string_view fingerprint) {
  // The host is scanned again because its key may differ from the one shown to the user. A
  // conflict with a recorded key is answered before the confirmed fingerprint is looked at.
  auto check = TRY(compare(target, TRY(scan(target))));
  if (check.offered.fingerprint != fingerprint)
    return std::unexpected(core::api_error_invalid_argument(
        "The host now offers the key " + check.offered.fingerprint + ", not the one you confirmed (" +
        std::string(fingerprint) + "). Check the host key again."));
  // Already recorded, and appending would add a duplicate line.
  if (check.known) return check;
  // The same "<host> <type> <key>" form that host_keys_of_lines reads; known turns true only after
  // the line has been written and synced.
  TRY(append_line(deploy_known_hosts_path(), check.host + " " + check.offered.type + " " + check.offered.base64 + "\n"));
  check.known = true;
  return check;
}

std::expected<void, core::ApiError> host_key_forget(const DeployTarget& target) {
  std::error_code ec;
  // With no file there is nothing to forget, which counts as success.
  if (!fs::exists(deploy_known_hosts_path(), ec)) return {};
  // "-R" removes all keys recorded under the pattern, hashed entries included, so the next check
  // finds the host new.
  TRY(run_ssh_keygen({"-R", deploy_host_pattern(target), "-f", deploy_known_hosts_path().string()}));
  return {};
}

}  // namespace novra::deploy
