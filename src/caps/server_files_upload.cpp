/*
 * Uploads a bundle file to the team server and, as a separate call, opens an uploaded file to the
 * whole team. The upload opens and measures the bundle, then post_streamed lets libcurl read it
 * from the descriptor through callbacks that share one Upload record. The access change has a tiny
 * body and goes through HttpClient instead. Both calls build the file's address the same way, take
 * any 2xx status as success and turn other statuses into an error made from the server's reply.
 */
#include "src/caps/server_files_upload.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "novra-core/try.hpp"
#include "src/caps/server_files_names.hpp"
#include "src/cloud/file_names.hpp"
#include "src/http_client.hpp"

namespace novra::app::caps_commands {
namespace {

using core::ApiError;

// Shared by both callbacks and post_streamed for one transfer; the descriptor is borrowed, and
// server_file_upload closes it.
struct Upload {
  int fd = -1;
  int read_errno = 0;
  std::string reply;
};

std::size_t read_body(char* buffer, std::size_t size, std::size_t n, void* user) {
  auto* u = static_cast<Upload*>(user);
  for (;;) {
    ssize_t got = ::read(u->fd, buffer, size * n);
    if (got >= 0) return static_cast<std::size_t>(got);
    // A signal that interrupts the read is no failure, so the read is tried again.
    if (errno == EINTR) continue;
    // libcurl reports only an abort, so the errno is saved for post_streamed to put into its
    // message.
    u->read_errno = errno;
    return CURL_READFUNC_ABORT;
  }
}

// The reply arrives in pieces of any size, so each is appended. A return value other than the full
// count would make libcurl fail the transfer.
std::size_t collect_reply(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<Upload*>(user)->reply.append(data, size * n);
  return size * n;
}

struct Reply {
  long status = 0;
  std::string body;
};

// One POST whose body streams from `fd` with a declared length, under the
// client's time-outs and proxy; HttpClient collects bodies in memory.
std::expected<Reply, std::string> post_streamed(const HttpClientConfig& config, const std::string& url,
                                                const std::vector<std::string>& headers, int fd,
                                                std::uint64_t size) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected("cannot create a transfer");
  curl_slist* list = nullptr;
  struct Cleanup {
    // Held by reference because the list head is still null here and changes as headers are added;
    // the destructor must free the final one.
    CURL*& c;
    curl_slist*& l;
    ~Cleanup() {
      curl_slist_free_all(l);
      curl_easy_cleanup(c);
    }
  } cleanup{curl, list};
  for (const std::string& h : headers) {
    curl_slist* next = curl_slist_append(list, h.c_str());
    // The old head stays in list when an append fails, so Cleanup still frees the headers added
    // before.
    if (!next) return std::unexpected("out of memory");
    list = next;
  }
  list = curl_slist_append(list, "Expect:");
  Upload u{fd};
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_body);
  curl_easy_setopt(curl, CURLOPT_READDATA, &u);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_reply);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &u);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(config.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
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
    // A failed disk read is reported ahead of libcurl's text, which would hide the cause behind an
    // aborted callback.
    if (u.read_errno != 0) return std::unexpected(fmt::format("reading the bundle: {}", std::strerror(u.read_errno)));
    // The buffer starts out zeroed, so an empty one means libcurl wrote no detail and the general
    // text for the code is used.
    return std::unexpected(error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc)));
  }
  Reply reply;
  // Statuses such as 403 or 500 are replies, not errors, at this level; only a transfer that broke
  // gives the unexpected string.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(u.reply);
  return reply;
}

// Clamps before narrowing: 404 stays 404, -1 becomes 0 and 70000 becomes 65535, where a bare cast
// would wrap it to 4464.
std::uint16_t status16(long status) { return static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L)); }

}  // namespace

std::expected<nlohmann::json, ApiError> server_file_upload(const TeamServerSession& session,
                                                           std::string_view plugin_id, std::string_view collection,
                                                           std::string_view file_id, std::string_view name,
                                                           std::string_view note,
                                                           const std::filesystem::path& bundle) {
  // The address is built before the bundle is opened, so names it rejects cost no file access.
  std::string url = TRY(cloud::plugin_file_url(session.baseUrl, plugin_id, collection, file_id));
  // A fresh descriptor starts at offset 0, so no rewind is needed before streaming. O_CLOEXEC
  // keeps it from leaking into child processes.
  int fd = ::open(bundle.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(core::api_error_io(std::strerror(errno)));
  // Closes the descriptor on every return below, and only after post_streamed has finished reading
  // from it.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so the size belongs to the file being read even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return std::unexpected(core::api_error_io(std::strerror(errno)));
  // An empty bundle is refused before a client is made or anything is sent.
  if (st.st_size == 0)
    return std::unexpected(core::api_error_new("empty bundle archive", core::ApiErrorCode::internal));
  HttpClient client = TRY(http_client_timeout(kServerTransferSeconds));
  // libcurl drops "Name:" with nothing after it; "Name;" sends it empty.
  auto header = [](std::string_view key, const std::string& value) {
    // An empty note gives "x-novra-note;", while a note "v2" gives "x-novra-note: v2".
    return value.empty() ? std::string(key) + ";" : std::string(key) + ": " + value;
  };
  std::vector<std::string> headers = {
      "Authorization: Bearer " + session.token,
      "Content-Type: application/octet-stream",
      header("x-novra-name", sanitize_header_text(name, 200)),
      header("x-novra-note", sanitize_header_text(note, 500)),
  };
  // The client is made only for its configuration here; the transfer itself runs on a separate
  // libcurl handle.
  auto reply = post_streamed(client.config(), url, headers, fd, static_cast<std::uint64_t>(st.st_size));
  if (!reply) return std::unexpected(core::api_error_io("upload send: " + reply.error()));
  if (reply->status >= 200 && reply->status <= 299) {
    // The server has already answered with success at this point, so an error from here means an
    // unreadable reply, not a refused upload.
    try {
      return nlohmann::json::parse(reply->body);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(core::api_error_new(std::string("upload response: ") + e.what(), core::ApiErrorCode::internal));
    }
  }
  return std::unexpected(cloud::team_server_error_from_response(status16(reply->status), reply->body, "upload"));
}

std::expected<void, ApiError> server_file_set_team_acl(const TeamServerSession& session, std::string_view plugin_id,
                                                       std::string_view collection, std::string_view file_id) {
  // The suffix is added after the address has been built, so it is not part of the checked or
  // encoded names.
  std::string url = TRY(cloud::plugin_file_url(session.baseUrl, plugin_id, collection, file_id)) + "/acl";
  HttpClient client = TRY(http_client_timeout(kServerAclSeconds));
  HttpRequest request;
  request.method = "PUT";
  request.url = std::move(url);
  request.headers = {{"Authorization", "Bearer " + session.token}, {"Content-Type", "application/json"}};
  request.body = R"({"mode":"team"})";
  auto reply = client.send(request);
  if (!reply) return std::unexpected(core::api_error_io("acl send: " + reply.error().message));
  // The reply body is ignored on success; only the status counts.
  if (reply->status >= 200 && reply->status <= 299) return {};
  return std::unexpected(cloud::team_server_error_from_response(status16(reply->status), reply->body, "set acl"));
}

}  // namespace novra::app::caps_commands
