/*
 * Fetches objects from the plugin-files bucket and writes a download to disk while hashing it.
 * Requests go out through plugin_file_object_send, either plainly or with a sink that receives
 * status and body as they arrive. download_to_temp_hashed supplies such a sink to the send
 * function it is given and feeds successful bodies to a HashingWriter.
 */
#include "novra-cloud/file_transfer.hpp"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "platform/sha256.hpp"
#include "novra-cloud/cloud_errors.hpp"
#include "novra-cloud/cloud_requests.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::cloud {

std::expected<HttpResponse, core::ApiError> plugin_file_object_send(const PluginFileRequest& request,
                                                                    const std::string& access_token,
                                                                    const BodySink* sink) {
  HttpRequest r = cloud_request(
      "GET",
      fmt::format("{}/storage/v1/object/authenticated/plugin-files/{}", request.endpoint.base_url, request.object_path),
      request.endpoint, access_token);
  if (sink) {
    r.on_response = sink->on_response;
    r.on_body = sink->on_body;
  }
  return cloud_send(*request.client, r, request.context);
}

// A 401 leads to one forced token refresh and one more request; the second reply is returned
// whatever its status.
std::expected<HttpResponse, core::ApiError> plugin_file_object_get(CloudContext& cloud,
                                                                   const PluginFileRequest& request) {
  std::string token = TRY(cloud_access_token(cloud));
  HttpResponse first = TRY(plugin_file_object_send(request, token));
  if (first.status != 401) return first;
  std::string fresh = TRY(cloud_force_refresh(cloud));
  return plugin_file_object_send(request, fresh);
}

namespace {

// Owns the open file and hashes the same bytes it writes, so the content need not be read again.
class HashingWriter {
 public:
  static constexpr std::size_t kWriteBuffer = 8192;

  explicit HashingWriter(std::FILE* file) : file_(file) {
    // The buffer has to be set before any other operation on the stream.
    std::setvbuf(file_, nullptr, _IOFBF, kWriteBuffer);
  }
  ~HashingWriter() {
    if (file_) std::fclose(file_);
  }

  bool feed(std::string_view bytes) {
    digest_.update(bytes);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      write_errno_ = errno;
      return false;
    }
    count_ += bytes.size();
    return true;
  }
  int write_errno() const { return write_errno_; }
  std::uint64_t count() const { return count_; }

  // Call it once, after the last feed: it gives up the file, so the destructor will not close it
  // again. The hash is returned only after flush and close succeed, because buffered bytes can
  // still fail to reach the disk there.
  std::expected<std::string, core::ApiError> finish() {
    std::FILE* f = std::exchange(file_, nullptr);
    if (std::fflush(f) != 0 || std::fclose(f) != 0)
      return std::unexpected(core::api_error_io(std::strerror(errno)));
    return digest_.digest_hex();
  }

 private:
  std::FILE* file_;
  platform::Sha256 digest_;
  std::uint64_t count_ = 0;
  int write_errno_ = 0;
};

}  // namespace

// An existing file at the path is emptied first, and the file is not removed on failure. An HTTP
// error status still counts as a result: the file stays empty and the body goes to error_body, so
// callers must look at the status before using the hash.
std::expected<HashedDownload, core::ApiError> download_to_temp_hashed(
    const std::filesystem::path& path,
    const std::function<std::expected<HttpResponse, core::ApiError>(const BodySink&)>& send) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return std::unexpected(core::api_error_io(std::strerror(errno)));
  HashingWriter writer(file);
  bool started = false;
  bool success = false;
  std::string error_body;
  BodySink sink{[&](long status, const HttpHeaders&) {
                  success = status >= 200 && status <= 299;
                  return true;
                },
                [&](std::string_view bytes) {
                  started = true;
                  if (success) return writer.feed(bytes);
                  // The min keeps the remaining room from wrapping below zero; once the limit is
                  // reached, further bytes are dropped but the transfer goes on.
                  error_body.append(bytes.substr(0, kErrorBodyLimit - std::min(kErrorBodyLimit, error_body.size())));
                  return true;
                }};
  auto reply = send(sink);
  // Checked before the reply, so a failed write is reported with its own cause and not as a broken
  // transfer.
  if (writer.write_errno() != 0) return std::unexpected(core::api_error_io(std::strerror(writer.write_errno())));
  if (!reply) {
    // A reply whose body broke off, as opposed to no reply at all.
    if (started) return std::unexpected(core::api_error_io(fmt::format("download body: {}", reply.error().message)));
    return novra::fail(std::move(reply).error());
  }
  std::string hash = TRY(writer.finish());
  return HashedDownload{reply_status(*reply), std::move(hash), writer.count(), std::move(error_body)};
}

}  // namespace novra::cloud
