/*
 * Finds or makes the key pair and hands out its public half. The public key file is the test for
 * whether a key exists: it is read first, and read again after ssh-keygen has run, so the returned
 * text comes from disk in both cases.
 */
#include "novra-deploy/ssh_key.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "novra-core/text.hpp"
#include "platform/access_list.hpp"
#include "novra-deploy/deploy_files.hpp"
#include "novra-deploy/ssh_keygen.hpp"

namespace novra::deploy {
namespace {

// An unset or ill-formed variable gives none, but one that is set and empty gives an empty text,
// which stops the fallback to HOSTNAME.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !core::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::string deploy_key_comment() {
  auto name = env_text("COMPUTERNAME");
  if (!name) name = env_text("HOSTNAME");
  return "novra-server-update@" + name.value_or("");
}

std::optional<std::string> deploy_read_public_key() {
  std::ifstream in(deploy_public_key_path(), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !core::valid_utf8(text)) return std::nullopt;
  return std::string(core::unicode_trim(text));
}

std::expected<std::string, core::ApiError> deploy_ensure_key() {
  if (auto existing = deploy_read_public_key()) return *existing;
  std::error_code ec;
  std::filesystem::create_directories(deploy_dir(), ec);
  if (ec) return std::unexpected(core::api_error_from_io(ec));
  TRY(run_ssh_keygen({"-q", "-t", "ed25519", "-N", "", "-C", deploy_key_comment(), "-f", deploy_key_path().string()}));
  // The private key's access is narrowed before the public key is returned; if that fails, the
  // caller gets an error although the files exist.
  if (auto restricted = platform::acl_restrict_to_current_user(deploy_key_path()); !restricted)
    return std::unexpected(core::api_error_io(restricted.error().text));
  if (auto made = deploy_read_public_key()) return *made;
  return std::unexpected(core::api_error_io("ssh-keygen wrote no public key"));
}

}  // namespace novra::deploy
