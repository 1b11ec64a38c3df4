#pragma once
// A stand-in for the hosted cloud backend, speaking its wire contract over
// HTTP on 127.0.0.1: the authentication service (e-mail codes, token refresh,
// sign-out, the user record, TOTP factors with challenges), database
// functions under /rest/v1/rpc/, and storage (uploads, resumable uploads,
// authenticated reads with byte ranges,
// image rendering, signed URLs, deletions). Tests script failures per path
// (statuses with bodies and headers, non-JSON and cut bodies, a socket that
// never answers, an answer that stops part way) and read back what was asked of it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/loopback_http_server.hpp"

namespace novra::testing {

using FakeRequest = HttpRequest;

enum class FaultKind : std::uint8_t {
  status,        // answer `status` with `body` and `headers`
  non_json,      // 200 with an HTML body
  cut_body,      // `status` (200 when 0) announcing more bytes than it sends, then closing
  never_answer,  // read the request and keep the socket open without a reply
  cut_upload,    // a resumable PATCH keeps its first `keep_bytes`, then the connection closes unanswered
  held,          // the request waits for release_held() (or stop), then is answered as usual
  stall_body,    // the usual answer's head and its first `keep_bytes` body bytes, then nothing until stop
};

struct Fault {
  std::string method;       // empty: any method
  std::string path_prefix;  // matched against the path (query excluded)
  int times = 1;            // how many matching requests it serves
  FaultKind kind = FaultKind::status;
  int status = 500;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t keep_bytes = 0;
};

struct FakeFactor {
  std::string id;
  std::string secret;  // base32
  std::string status;  // "unverified" or "verified"
  std::string created_at;
  std::string friendly_name;
};

class FakeCloud {
 public:
  static constexpr std::string_view kPublishableKey = "sb_publishable_fake_key_for_tests_000001";

  FakeCloud();
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"
  void stop();

  // Scripted failures, served in the order added.
  void add_fault(Fault fault);
  // Lets every request waiting on a `held` fault go on to its usual answer.
  void release_held();
  void clear_faults();

  // The last e-mail code sent to `email`.
  std::optional<std::string> code_for(std::string_view email) const;
  std::optional<std::string> user_id_for(std::string_view email) const;
  // Lifetime of new access tokens (expires_in), 3600 by default.
  void set_access_lifetime(std::uint64_t seconds);
  // Every access token issued so far stops being accepted (as if expired).
  void expire_access_tokens();
  // A valid refresh token stops being accepted.
  void revoke_refresh_tokens();

  // Answers of database functions by name; unknown names echo
  // {"fn", "args", "user"}. Without a handler of their own, the chip-file
  // functions pf_upload_check, pf_register, pf_set_acl, pf_download,
  // pf_versions, pf_restore, pf_get_config and pf_set_config keep
  // versioned records per (p_org, p_plugin, p_collection, p_file_id) whose
  // bytes lie in the bucket "plugin-files" at "<org>/<chip>/<user>/<sha256>".
  using RpcHandler = std::function<std::tuple<int, std::string, std::vector<std::pair<std::string, std::string>>>(
      const nlohmann::json& args, const std::string& user_id)>;
  void set_rpc(std::string name, RpcHandler handler);

  // Storage objects by "bucket/path".
  std::optional<std::string> object(std::string_view bucket, std::string_view path) const;
  void put_object(std::string bucket, std::string path, std::string bytes, std::string content_type = "");
  std::optional<std::string> object_content_type(std::string_view bucket, std::string_view path) const;
  std::size_t object_count() const;
  // Objects of a public bucket are also read without a key, at
  // /storage/v1/object/public/<bucket>/<path>.
  void set_public_bucket(std::string bucket);

  // The registered versions of a chip file, oldest first, as pf_register
  // answered them; the access list last set by pf_set_acl.
  std::vector<nlohmann::json> plugin_file_versions(std::string_view org, std::string_view plugin,
                                                   std::string_view collection, std::string_view file_id) const;
  std::optional<nlohmann::json> plugin_file_acl(std::string_view org, std::string_view plugin,
                                                std::string_view collection, std::string_view file_id) const;

  // The next pf_register answers gcPending true, and the pf_gc that follows
  // names these paths once.
  void set_plugin_file_garbage(std::vector<std::string> paths);

  std::vector<FakeFactor> factors_of(std::string_view email) const;
  // Claims of the access token as issued.
  std::optional<nlohmann::json> claims_of(std::string_view access_token) const;

  std::vector<FakeRequest> requests() const;
  std::size_t count(std::string_view method, std::string_view path_prefix) const;
  void clear_requests();
  // Request body bytes received on matching requests.
  std::uint64_t body_bytes(std::string_view method, std::string_view path_prefix) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// RFC 6238 TOTP (SHA-1, 6 digits, 30 s) of a base32 secret at `unix_time`.
std::string fake_totp_code(std::string_view base32_secret, std::uint64_t unix_time);

}  // namespace novra::testing
