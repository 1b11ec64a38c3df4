#pragma once
// Storage requests and the resumable-upload protocol (TUS 1.0.0) of the
// cloud backend: the one authorised send with a forced refresh on 401, the
// object path of an uploaded file, create/offset/patch of a resumable upload,
// the running hash that follows acknowledged chunks, and the final check of
// the stored bytes (read back when the running hash cannot decide, removed
// when they differ). Every call blocks; callers run them on blocking workers.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-cloud/cloud_context.hpp"

namespace novra::cloud {

inline constexpr std::size_t kVerifyReadBytes = 256 * 1024;

// Builds the request for a client and an access token; called a second time
// with the new token after a refresh, so it must copy what it sends.
using StorageRequestBuilder = std::function<HttpRequest(const HttpClient&, const std::string& token)>;

// A new transfer client, the access token, one send; on 401 one forced
// refresh and one resend whose reply stands whatever it is.
[[nodiscard]] std::expected<HttpResponse, core::ApiError> storage_send_retry(CloudContext& cloud, std::string_view context,
                                                               const StorageRequestBuilder& build);

// "<company>[/<chip>]/<user>/<sha256>" in canonical form.
[[nodiscard]] std::expected<std::string, core::ApiError> storage_object_path(std::string_view company_id,
                                                               std::optional<std::string_view> chip_id,
                                                               std::string_view user_id, std::string_view sha256);

// An unsigned 64-bit decimal header value: optional "+", digits only, visible
// ASCII, not trimmed.
std::optional<std::uint64_t> parse_upload_offset(std::optional<std::string_view> value);

// Where the upload that the server created lives: a path on the cloud server,
// or an absolute address on the same origin as `base_url`. Nothing for any
// other host, which never receives the session's credentials.
std::optional<std::string> upload_location_url(std::string_view base_url, std::string_view location);

// The upload URL, or nothing when the object is stored already. A location on
// another host is refused.
[[nodiscard]] std::expected<std::optional<std::string>, core::ApiError> tus_create(CloudContext& cloud, std::string_view bucket,
                                                                     std::string_view object_path,
                                                                     std::uint64_t length);
[[nodiscard]] std::expected<std::uint64_t, core::ApiError> tus_offset(CloudContext& cloud, const std::string& upload_url);
[[nodiscard]] std::expected<std::uint64_t, core::ApiError> tus_patch(CloudContext& cloud, const std::string& upload_url,
                                                       std::uint64_t offset, std::string_view chunk);

// Running SHA-256 of one upload; used by one thread at a time.
class UploadHash {
 public:
  UploadHash();
  ~UploadHash();
  UploadHash(UploadHash&&) noexcept;
  UploadHash& operator=(UploadHash&&) noexcept;

  std::uint64_t hashed() const { return hashed_; }
  bool contiguous() const { return contiguous_; }

  // Feeds the part of a chunk at `offset` that lies past the bytes already
  // hashed and before `end` (what the backend acknowledged). A chunk that
  // starts past the hashed prefix breaks the hash for good.
  void feed(std::uint64_t offset, std::string_view bytes, std::uint64_t end);
  // Hex digest of the bytes fed so far; the running state is left as it is.
  std::string digest_hex() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint64_t hashed_ = 0;
  bool contiguous_ = true;
};

enum class HashVerdict : std::uint8_t { matches, differs, unknown };

inline void upload_hash_feed(UploadHash& hash, std::uint64_t offset, std::string_view bytes, std::uint64_t end) {
  hash.feed(offset, bytes, end);
}
HashVerdict upload_hash_check(const UploadHash& hash, std::uint64_t total, std::string_view expected);

// Accepts the upload on `matches`; on `unknown` reads the object back and
// hashes it; removes it when its bytes differ.
[[nodiscard]] std::expected<void, core::ApiError> upload_verify(CloudContext& cloud, std::string_view bucket,
                                                  std::string_view object_path, std::string_view expected,
                                                  HashVerdict verdict);

// One POST of a whole object; an object already there counts as success.
[[nodiscard]] std::expected<void, core::ApiError> storage_upload_bytes(CloudContext& cloud, std::string_view bucket,
                                                         std::string_view object_path, std::string bytes);

// Exactly the bytes [start, end) of a local file.
[[nodiscard]] std::expected<std::string, core::ApiError> read_file_range(const std::filesystem::path& path, std::uint64_t start,
                                                           std::uint64_t end);

}  // namespace novra::cloud
