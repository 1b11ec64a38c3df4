#pragma once
// Stream URLs of stored cloud files: a random token that names one ticket of
// the stream registry for 600 s, and the "novra-file" scheme that answers a
// media element's byte ranges from the cloud (at most 8 MiB per answer). A
// URL carries no credentials; the page never sees the session's tokens.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-cloud/cloud_context.hpp"
#include "novra-cloud/download.hpp"

namespace novra::cloud {

inline constexpr std::chrono::seconds kStreamTicketLife{600};
inline constexpr std::uint64_t kStreamMaxBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kOctetStream = "application/octet-stream";

struct StreamHeader {
  std::string name;  // lower case
  std::string value;
};
// A request for a stream URL, from the "novra-file" scheme or the loopback server.
struct StreamRequest {
  std::string url;
  std::string method;
  std::vector<StreamHeader> headers;
};
struct StreamAnswer {
  int status = 200;
  std::string content_type;
  std::vector<StreamHeader> headers;
  std::vector<std::uint8_t> body;
};

struct StreamFileArgs {
  std::string org_id;
  std::string bucket;
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
  std::string mime;
};

// 1 to 100 ASCII letters, digits, "+", "-" or ".".
bool mime_token_valid(std::string_view text);
// Trimmed and lower-cased "type/subtype", else application/octet-stream.
std::string stream_mime(std::string_view mime);
// 32 lower-case hex digits of a random version-4 UUID.
std::string new_stream_token();

// The stream URL of a new ticket; expired tickets are dropped first.
[[nodiscard]] std::expected<std::string, core::ApiError> cloud_file_stream_url(CloudContext& cloud,
                                                                 const StreamFileArgs& args);

struct StreamRange {
  int status = 200;  // 200, 206 or 416
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
// What a "range" header asks of a file of `size` bytes, at most `cap` bytes
// of it; a value that cannot be used counts as none.
StreamRange stream_range(std::optional<std::string_view> header, std::uint64_t size,
                         std::uint64_t cap = kStreamMaxBytes);

// A request that names a live ticket and a satisfiable range: what to read.
struct StreamPlan {
  StoredFileRef file;
  std::string mime;
  StreamRange range;
  bool read = false;  // GET of a non-empty file
};
// The plan of a request, or the whole answer when there is nothing to read
// (405, 404, 416). `cap` bounds the answered range.
std::variant<StreamAnswer, StreamPlan> stream_protocol_plan(CloudContext& cloud,
                                                                     const StreamRequest& request,
                                                                     std::uint64_t cap = kStreamMaxBytes);
// The answer's headers for a plan, without the body.
StreamAnswer stream_plan_response(const StreamPlan& plan);

StreamAnswer stream_empty_response(int status);
StreamAnswer stream_protocol_fetch(CloudContext& cloud, const StreamRequest& request);

}  // namespace novra::cloud
