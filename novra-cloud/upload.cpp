/*
 * Moves file bytes into cloud storage and proves that they arrived. A resumable upload is created,
 * then patched chunk by chunk, with the server's acknowledged offset deciding where the next chunk
 * starts; a HEAD request recovers that offset after an interruption. UploadHash follows the
 * acknowledged bytes, and its verdict tells upload_verify whether to accept the object, read it
 * back or delete it. The tus requests and the read-back go through storage_send_retry, whose
 * builder may run twice and so must produce a complete request each time.
 */
#include "novra-cloud/upload.hpp"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"
#include "novra-core/base64.hpp"
#include "platform/sha256.hpp"
#include "novra-cloud/cloud_errors.hpp"
#include "novra-cloud/cloud_requests.hpp"
#include "novra-cloud/file_names.hpp"
#include "novra-cloud/file_transfer.hpp"
#include "novra-cloud/storage.hpp"

namespace novra::cloud {

namespace {

constexpr std::string_view kTusVersion = "1.0.0";

// Accepts tab and 0x20 to 0x7E. Iterating as unsigned char matters: with a signed char, bytes from
// 0x80 up would be negative instead of above 0x7E.
bool header_text_ok(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

std::optional<std::string_view> usable_header(const HttpResponse& reply, std::string_view name) {
  auto v = reply.header(name);
  if (!v || !header_text_ok(*v)) return std::nullopt;
  return v;
}

// A storage failure whose message is the program's own, coded by status.
core::ApiError storage_condition(std::uint16_t status, std::string_view message) {
  // The message is wrapped as a JSON body so that it takes the same path as an error the server
  // sent itself.
  return storage_error_from_response(status, compact_json(nlohmann::json{{"message", std::string(message)}}));
}

bool is_2xx(std::uint16_t s) { return s >= 200 && s <= 299; }

HttpRequest tus_request(std::string method, std::string url, const CloudEndpoint& endpoint, const std::string& token) {
  HttpRequest r = cloud_request(std::move(method), std::move(url), endpoint, token);
  r.headers.emplace_back("tus-resumable", std::string(kTusVersion));
  return r;
}

// "scheme://authority" of an absolute address; empty when it has none.
std::string_view origin_of(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  // The search starts after "://" so that its slashes do not end the authority. Without a later
  // delimiter `end` is npos and substr returns the whole address.
  auto end = url.find_first_of("/?#", sep + 3);
  return url.substr(0, end);
}

}  // namespace

std::optional<std::string> upload_location_url(std::string_view base_url, std::string_view location) {
  // Every later request of the upload carries the session token and the key.
  std::string_view origin = origin_of(base_url);
  if (origin.empty()) return std::nullopt;
  // "//host/x" is refused here because it is scheme-relative and names a host of its own. An
  // accepted path is appended to the whole of base_url, not just to its origin.
  if (location.starts_with('/') && !location.starts_with("//")) return std::string(base_url) + std::string(location);
  if (location.size() > origin.size() && location.starts_with(origin) && location[origin.size()] == '/')
    return std::string(location);
  return std::nullopt;
}

std::expected<HttpResponse, core::ApiError> storage_send_retry(CloudContext& cloud, std::string_view context,
                                                               const StorageRequestBuilder& build) {
  HttpClient client = TRY(cloud.transfer_client());
  return cloud_send_authorized(
      cloud, client, [&](const std::string& token) { return build(client, token); }, context);
}

// The company id, user id and hash enter the path in the normalized form returned by their
// helpers, so different accepted spellings lead to one object. The chip id is only checked and
// goes in as given. Uploading the same content again as the same user therefore meets the existing
// object, which tus_create reports as already stored.
std::expected<std::string, core::ApiError> storage_object_path(std::string_view company_id,
                                                               std::optional<std::string_view> chip_id,
                                                               std::string_view user_id, std::string_view sha256) {
  auto invalid = [](std::string_view m) {
    return std::unexpected(core::api_error_invalid_argument(m));
  };
  auto company = normalize_uuid(company_id);
  if (!company) return invalid("bad company id");
  if (chip_id && !valid_name_segment(*chip_id)) return invalid("bad chip id");
  auto user = normalize_uuid(user_id);
  if (!user) return invalid("bad user id");
  auto hash = normalize_sha256_hex(sha256);
  if (!hash) return invalid("bad file hash");
  if (chip_id) return fmt::format("{}/{}/{}/{}", *company, *chip_id, *user, *hash);
  return fmt::format("{}/{}/{}", *company, *user, *hash);
}

std::optional<std::uint64_t> parse_upload_offset(std::optional<std::string_view> value) {
  if (!value || !header_text_ok(*value)) return std::nullopt;
  std::string_view v = *value;
  // from_chars does not accept a leading '+', so it is removed first. "+12" gives 12, while "+"
  // alone leaves nothing and is refused, as is "++1" by the digit check.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  for (char c : v)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // Digits alone do not guarantee a fit: 18446744073709551616 is one past the 64-bit maximum, sets
  // ec and yields nothing instead of a wrapped offset.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return out;
}

std::expected<std::optional<std::string>, core::ApiError> tus_create(CloudContext& cloud, std::string_view bucket,
                                                                     std::string_view object_path,
                                                                     std::uint64_t length) {
  // One endpoint snapshot serves both possible sends and the later check of the location, so all
  // of them refer to the same server.
  CloudEndpoint endpoint = cloud.endpoint();
  // TUS metadata is a comma-separated list of keys, each followed by a space and its value in
  // Base64.
  std::string metadata = fmt::format("bucketName {},objectName {},contentType {}", core::base64_encode(bucket),
                                     core::base64_encode(object_path), core::base64_encode("application/octet-stream"));
  std::string url = endpoint.base_url + "/storage/v1/upload/resumable";
  HttpResponse reply = TRY(storage_send_retry(cloud, "upload", [&](const HttpClient&, const std::string& token) {
    HttpRequest r = tus_request("POST", url, endpoint, token);
    r.headers.emplace_back("upload-length", std::to_string(length));
    r.headers.emplace_back("upload-metadata", metadata);
    r.headers.emplace_back("x-upsert", "false");
    return r;
  }));
  // Copied out now because the header view points into `reply`, which is moved away on the next
  // step.
  std::optional<std::string> location;
  if (auto l = usable_header(reply, "location")) location = std::string(*l);
  CloudReply read = cloud_read_response(std::move(reply));
  // Tested before the status range, since a duplicate is a success for the caller: the expected
  // holds an empty optional, meaning there is nothing left to send.
  if (storage_is_duplicate(read.status, read.body)) return std::optional<std::string>();
  if (!is_2xx(read.status)) return std::unexpected(storage_error_from_response(read.status, read.body));
  if (!location) return std::unexpected(storage_condition(read.status, "no upload location returned"));
  auto upload_url = upload_location_url(endpoint.base_url, *location);
  if (!upload_url)
    return std::unexpected(storage_condition(read.status, "the upload location is not on the cloud server"));
  return upload_url;
}

std::expected<std::uint64_t, core::ApiError> tus_offset(CloudContext& cloud, const std::string& upload_url) {
  CloudEndpoint endpoint = cloud.endpoint();
  HttpResponse reply = TRY(storage_send_retry(cloud, "upload", [&](const HttpClient&, const std::string& token) {
    return tus_request("HEAD", upload_url, endpoint, token);
  }));
  std::uint16_t status = reply_status(reply);
  // A HEAD reply has no body to take an error message from, so the text is supplied here.
  if (!is_2xx(status)) return std::unexpected(storage_condition(status, "the resumable upload is gone"));
  auto offset = parse_upload_offset(reply.header("upload-offset"));
  // Without a readable offset there is no default to fall back on: guessing 0 would restart an
  // upload of which the server may already hold a part.
  if (!offset) return std::unexpected(storage_condition(status, "the resumable upload lost its place"));
  return *offset;
}

std::expected<std::uint64_t, core::ApiError> tus_patch(CloudContext& cloud, const std::string& upload_url,
                                                       std::uint64_t offset, std::string_view chunk) {
  CloudEndpoint endpoint = cloud.endpoint();
  HttpResponse reply = TRY(storage_send_retry(cloud, "upload", [&](const HttpClient&, const std::string& token) {
    HttpRequest r = tus_request("PATCH", upload_url, endpoint, token);
    r.headers.emplace_back("upload-offset", std::to_string(offset));
    r.headers.emplace_back("content-type", "application/offset+octet-stream");
    r.body = std::string(chunk);
    return r;
  }));
  std::optional<std::string_view> acknowledged = reply.header("upload-offset");
  // Parsed before the reply is moved below; `acknowledged` is a view into its headers and must not
  // be used afterwards.
  std::optional<std::uint64_t> next = parse_upload_offset(acknowledged);
  CloudReply read = cloud_read_response(std::move(reply));
  if (!is_2xx(read.status)) return std::unexpected(storage_error_from_response(read.status, read.body));
  // The server may take less than it was sent. For offset 100 and a 50-byte chunk, an acknowledged
  // 120 means the next chunk starts at 120. If the header is absent or unreadable, a 2xx status is
  // taken as acceptance of the whole chunk, giving 150.
  return next ? *next : offset + chunk.size();
}

// Defined here so that the header needs no SHA-256 include. The destructor and the moves are
// defaulted below this point because unique_ptr needs the complete type to delete it.
struct UploadHash::State {
  platform::Sha256 digest;
};

UploadHash::UploadHash() : state_(std::make_unique<State>()) {}
UploadHash::~UploadHash() = default;
UploadHash::UploadHash(UploadHash&&) noexcept = default;
UploadHash& UploadHash::operator=(UploadHash&&) noexcept = default;

// Keeps the invariant that the digest covers exactly the bytes [0, hashed_) while contiguous_
// holds. With hashed_ at 100, a 50-byte chunk at offset 80 and `end` 120, stop_at is min(130, 120)
// = 120, so bytes 20 to 39 of the chunk are hashed and hashed_ becomes 120. A chunk at 121 would
// then leave a gap that SHA-256 cannot fill in later.
void UploadHash::feed(std::uint64_t offset, std::string_view bytes, std::uint64_t end) {
  if (hashed_ < offset) {
    contiguous_ = false;
    return;
  }
  if (!contiguous_) return;
  std::uint64_t stop_at = std::min<std::uint64_t>(offset + bytes.size(), end);
  // A chunk sent again adds nothing. The test also keeps the unsigned difference below from
  // wrapping.
  if (stop_at <= hashed_) return;
  std::string_view part = bytes.substr(hashed_ - offset, stop_at - hashed_);
  state_->digest.update(part);
  hashed_ = stop_at;
}

std::string UploadHash::digest_hex() const {
  return state_->digest.digest_hex();
}

HashVerdict upload_hash_check(const UploadHash& hash, std::uint64_t total, std::string_view expected) {
  // A digest over a part of the file proves nothing about the rest, so the answer is `unknown`,
  // not `differs`. The comparison after it is by exact string, so the case of `expected` matters.
  if (!hash.contiguous() || hash.hashed() != total) return HashVerdict::unknown;
  return hash.digest_hex() == expected ? HashVerdict::matches : HashVerdict::differs;
}

std::expected<void, core::ApiError> upload_verify(CloudContext& cloud, std::string_view bucket,
                                                  std::string_view object_path, std::string_view expected,
                                                  HashVerdict verdict) {
  if (verdict == HashVerdict::matches) return {};
  // `differs` skips this block and goes straight to the removal below.
  if (verdict == HashVerdict::unknown) {
    CloudEndpoint endpoint = cloud.endpoint();
    std::string url = fmt::format("{}/storage/v1/object/authenticated/{}/{}", endpoint.base_url, bucket, object_path);
    platform::Sha256 digest;
    // Set by on_response and read by on_body to route bytes either into the digest or into the
    // error text. It also outlives the send, so a broken body can be told from a failed request.
    bool success = false;
    std::string error_body;
    auto sent = storage_send_retry(cloud, "verify", [&](const HttpClient&, const std::string& token) {
      HttpRequest r = cloud_request("GET", url, endpoint, token);
      // Each send starts its own digest: a 401 reply's body must not count.
      r.on_response = [&](long status, const HttpHeaders&) {
        success = status >= 200 && status <= 299;
        digest = platform::Sha256();
        error_body.clear();
        return true;
      };
      r.on_body = [&](std::string_view bytes) {
        // Fed in pieces of at most the read size, never the whole object.
        while (!bytes.empty()) {
          std::string_view piece = bytes.substr(0, kVerifyReadBytes);
          if (success)
            digest.update(piece);
          else if (error_body.size() < kErrorBodyLimit)
            error_body.append(piece.substr(0, kErrorBodyLimit - error_body.size()));
          bytes.remove_prefix(piece.size());
        }
        return true;
      };
      return r;
    });
    if (!sent) {
      // A successful reply whose body broke off: the read-back failed, not the request.
      if (success) return std::unexpected(core::api_error_io(fmt::format("verify body: {}", sent.error().message)));
      return novra::fail(std::move(sent).error());
    }
    std::uint16_t status = reply_status(*sent);
    // The callbacks collected the body, so the error text comes from error_body. This return and
    // the ones for a failed send leave the object in place: it is deleted only after a complete
    // read has shown different bytes.
    if (!is_2xx(status)) return std::unexpected(storage_error_from_response(status, error_body));
    if (digest.digest_hex() == expected) return {};
  }
  HttpClient client = TRY(cloud.transfer_client());
  auto removed = storage_delete_objects(cloud, client, bucket, {std::string(object_path)});
  // A failed delete is only logged, so that it does not hide the hash mismatch from the caller.
  if (!removed) cloud.warn("cloud.upload", fmt::format("mismatched upload not removed: {}", removed.error().message));
  return std::unexpected(core::api_error_invalid_argument("the uploaded bytes do not match the file's hash - removed"));
}

std::expected<void, core::ApiError> storage_upload_bytes(CloudContext& cloud, std::string_view bucket,
                                                         std::string_view object_path, std::string bytes) {
  HttpClient client = TRY(cloud.transfer_client());
  return storage_upload_object(cloud, client, bucket, object_path, std::move(bytes));
}

std::expected<std::string, core::ApiError> read_file_range(const std::filesystem::path& path, std::uint64_t start,
                                                           std::uint64_t end) {
  // Unsigned end - start would wrap to a huge buffer size if the range were reversed. An empty
  // range is valid and returns an empty string.
  if (end < start) return std::unexpected(core::api_error_from_io(std::make_error_code(std::errc::invalid_argument)));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(core::api_error_from_io(std::error_code(errno, std::generic_category())));
  in.seekg(static_cast<std::streamoff>(start));
  if (!in) return std::unexpected(core::api_error_from_io(std::make_error_code(std::errc::invalid_seek)));
  std::string out(end - start, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  // read() stops early when the file is shorter than the range, for example because it shrank
  // after its size was taken. Returning the buffer then would pass off its zero padding as file
  // content.
  if (static_cast<std::uint64_t>(in.gcount()) != out.size())
    return std::unexpected(core::api_error_io("failed to fill whole buffer"));
  return out;
}

}  // namespace novra::cloud
