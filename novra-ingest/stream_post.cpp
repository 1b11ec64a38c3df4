/*
 * Sends one POST whose body is pulled from a file descriptor piece by piece, so memory use does
 * not grow with the file. The body callback shares the remaining byte count and two failure notes
 * with the function around it, which reads those notes once the fetch has returned.
 */
#include "novra-ingest/stream_post.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "novra-net/fetch.hpp"

namespace novra::ingest {

using novra::caps::CapError;

std::expected<StreamedReply, CapError> post_file_streamed(const net::HttpClientConfig& config, const std::string& url,
                                                          const net::HttpHeaders& headers, int fd, std::uint64_t size) {
  // The descriptor's offset may be anywhere after earlier use; a descriptor that cannot seek, such
  // as a pipe, fails here before a connection is made.
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(CapError::io(fmt::format("reading the file: {}", std::strerror(errno))));
  auto target = novra::net::url_parse(url, novra::net::UrlSchemes::known);
  if (!target) return std::unexpected(CapError::io(target.error().message));

  std::uint64_t left = size;
  int read_errno = 0;
  bool short_file = false;
  novra::net::FetchRequest request;
  request.method = "POST";
  request.url = std::move(*target);
  request.headers = headers;
  request.body_length = size;
  request.body_source = [&](char* buffer, std::size_t room) -> std::size_t {
    // Never reads past the declared length, even if the file has grown. With size 10 and room 4
    // the reads ask for 4, 4 and 2 bytes, then 0 ends the body.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, left));
    if (want == 0) return 0;
    for (;;) {
      ssize_t got = ::read(fd, buffer, want);
      if (got > 0) {
        left -= static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
      }
      if (got < 0 && errno == EINTR) continue;
      // A file shorter than its declared length would leave the server waiting.
      if (got == 0) short_file = true;
      else read_errno = errno;
      return novra::net::HttpRequest::kBodyAbort;
    }
  };
  novra::net::FetchPolicy policy;
  policy.max_redirects = std::nullopt;  // the server's answer is the reply, a redirect too
  policy.web_schemes_only = false;
  policy.transport = config;

  auto sent = novra::net::fetch(std::move(request), policy);
  // The file's own failures are looked at first, because an aborted body also makes the fetch fail
  // and its text would hide the cause.
  if (read_errno != 0) return std::unexpected(CapError::io(fmt::format("reading the file: {}", std::strerror(read_errno))));
  if (short_file) return std::unexpected(CapError::io("the file got shorter while it was sent"));
  if (!sent) return std::unexpected(CapError::io(sent.error().message));
  return StreamedReply{sent->status, std::move(sent->body)};
}

}  // namespace novra::ingest
