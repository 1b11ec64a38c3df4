#pragma once
// Reading OpenSSH's host-key lines: what ssh-keyscan prints and what
// ssh-keygen -F finds in a known-hosts file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace novra::deploy {

struct HostKey {
  std::string type;    // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string base64;  // the key blob as known_hosts holds it
  std::string fingerprint;  // "SHA256:" and the unpadded base64 of the blob's digest
};

// "SHA256:<base64 without padding>" of the decoded blob; none for bad base64.
std::optional<std::string> host_key_fingerprint(std::string_view base64);
// The keys of "<host> <type> <base64>" lines; comments and other lines skipped.
std::vector<HostKey> host_keys_of_lines(std::string_view text);

}  // namespace novra::deploy
