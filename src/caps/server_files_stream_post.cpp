/*
 * Sends an open file as the body of one HTTP POST without loading it into memory, and returns the
 * status and the reply text. libcurl pulls the body through read_body and hands the answer to
 * collect_reply, both working on one Transfer that lives on the stack during the call. When the
 * transfer fails, that Transfer tells a read error or a shortened file apart from a network error.
 */
#include "src/caps/server_files_stream_post.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace novra::app::caps {
namespace {

using novra::caps::CapError;

struct Transfer {
  int fd = -1;
  std::uint64_t left = 0;
  // libcurl learns only that the callback aborted, so the real cause is kept here for the error
  // message.
  int read_errno = 0;
  bool short_file = false;
  std::string reply;
};

// Never sends more than the declared size, even if the file grows. With 70000 bytes left and a
// 65536-byte buffer, full reads give 65536, then 4464, then 0, which ends the body.
std::size_t read_body(char* buffer, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size * n, t->left));
  // Must come before the read: a read of zero bytes returns 0 and would be taken for a shortened
  // file.
  if (want == 0) return 0;
  for (;;) {
    ssize_t got = ::read(t->fd, buffer, want);
    if (got > 0) {
      t->left -= static_cast<std::uint64_t>(got);
      return static_cast<std::size_t>(got);
    }
    if (got < 0 && errno == EINTR) continue;
    // A file shorter than its declared length would leave the server waiting.
    if (got == 0) t->short_file = true;
    else t->read_errno = errno;
    return CURL_READFUNC_ABORT;
  }
}

// Returning anything but the full count makes libcurl fail the transfer.
std::size_t collect_reply(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<Transfer*>(user)->reply.append(data, size * n);
  return size * n;
}

}  // namespace

std::expected<StreamedReply, CapError> post_file_streamed(const HttpClientConfig& config, const std::string& url,
                                                             const HttpHeaders& headers, int fd, std::uint64_t size) {
  // The caller may have read from the descriptor already, so the body is sent from the first byte.
  // A descriptor that cannot seek, such as a pipe, fails here.
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(CapError::io(fmt::format("reading the file: {}", std::strerror(errno))));
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(CapError::io("cannot create a transfer"));
  curl_slist* list = nullptr;
  struct Cleanup {
    // References, so that the destructor frees the list as it stands at the return, not the null
    // it started as.
    CURL*& c;
    curl_slist*& l;
    ~Cleanup() {
      curl_slist_free_all(l);
      curl_easy_cleanup(c);
    }
  } cleanup{curl, list};
  auto append = [&](const std::string& line) {
    // On failure curl_slist_append returns null and leaves the old list alone, so the old head is
    // kept for Cleanup to free.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next) list = next;
    return next != nullptr;
  };
  for (const auto& [name, value] : headers)
    // libcurl drops "Name:" with nothing after it; "Name;" sends it empty.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) return std::unexpected(CapError::io("out of memory"));
  // An empty Expect header stops libcurl from asking for "100 Continue" and waiting before it
  // sends a larger body.
  if (!append("Expect:")) return std::unexpected(CapError::io("out of memory"));

  Transfer t;
  t.fd = fd;
  t.left = size;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for time-outs, which matters in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_body);
  curl_easy_setopt(curl, CURLOPT_READDATA, &t);
  // Has to equal the starting value of t.left, since read_body ends the body by that count.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_reply);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(config.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(config.connect_timeout ? config.connect_timeout->count()
                                                            : config.total_timeout.count()));
  if (config.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, config.ca_file->c_str());
  if (config.user_agent) curl_easy_setopt(curl, CURLOPT_USERAGENT, config.user_agent->c_str());
  if (config.proxy) {
    curl_easy_setopt(curl, CURLOPT_PROXY, config.proxy->c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, config.no_proxy.c_str());
  }
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    // The causes noted by read_body go first, because libcurl's own text would only speak of an
    // aborted callback.
    if (t.read_errno != 0) return std::unexpected(CapError::io(fmt::format("reading the file: {}", std::strerror(t.read_errno))));
    if (t.short_file) return std::unexpected(CapError::io("the file got shorter while it was sent"));
    return std::unexpected(CapError::io(error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(rc)));
  }
  StreamedReply reply;
  // An HTTP error such as 404 also gets here as a normal reply; judging the status is left to the
  // caller.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(t.reply);
  return reply;
}

}  // namespace novra::app::caps
