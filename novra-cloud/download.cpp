/*
 * Downloads a stored file in ranges into a part file named by its hash, checks the whole against
 * that hash and moves it to its destination. cloud_download_parts drives the work: it takes the
 * turn for the hash, resumes what an earlier job left, and calls cloud_download_range for each
 * piece, with download_failure_retryable deciding whether a failed piece is tried again. The part
 * file's length, the received count and the running hash must advance together, because the next
 * range starts at that count and the final check uses that hash. With verify set, a fingerprint
 * kept beside the destination lets a later job skip the download.
 */
#include "novra-cloud/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-core/fail.hpp"
#include "novra-stores/paths.hpp"
#include "platform/sha256.hpp"
#include "platform/unique_fd.hpp"
#include "novra-cloud/cloud_errors.hpp"
#include "novra-cloud/cloud_requests.hpp"
#include "novra-cloud/upload.hpp"

namespace novra::cloud {

namespace {

constexpr std::size_t kRehashRead = 256 * 1024;

core::ApiError errno_error(int e) { return core::api_error_from_io(std::error_code(e, std::generic_category())); }
core::ApiError cancelled() { return core::api_error_invalid_argument(kCancelledDownload); }

bool header_text_ok(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// write may take fewer bytes than offered, so the loop drops what was taken and goes on. On
// failure some bytes may already be in the file.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return s;
}

void sleep_for(const DownloadTiming& t, std::chrono::milliseconds d) {
  if (t.sleep)
    t.sleep(d);
  else
    std::this_thread::sleep_for(d);
}

}  // namespace

std::filesystem::path download_parts_dir() { return stores::open_files_dir() / "parts"; }

// Both first and last are inclusive, as in the Range header, so 0 and 99 ask for 100 bytes.
std::expected<std::string, core::ApiError> cloud_download_range(CloudContext& cloud, const StoredFileRef& file,
                                                                std::uint64_t first, std::uint64_t last) {
  CloudEndpoint endpoint = cloud.endpoint();
  std::string url = fmt::format("{}/storage/v1/object/authenticated/{}/{}", endpoint.base_url, file.bucket, file.path);
  std::optional<long> head_status;
  auto sent = storage_send_retry(cloud, "download", [&](const HttpClient&, const std::string& token) {
    HttpRequest r = cloud_request("GET", url, endpoint, token);
    r.headers.emplace_back("range", fmt::format("bytes={}-{}", first, last));
    // Remembers the status as soon as the headers arrive. That is how a failure before any reply
    // is later told from a body that broke off after a 2xx.
    r.on_response = [&](long status, const HttpHeaders&) {
      head_status = status;
      return true;
    };
    return r;
  });
  if (!sent) {
    if (head_status && *head_status >= 200 && *head_status <= 299) {
      // The connection dropped inside the body: as transient as a 503.
      core::ApiError e = core::api_error_io(fmt::format("download body: {}", sent.error().message));
      e.retryable = true;
      return std::unexpected(std::move(e));
    }
    return novra::fail(std::move(sent).error());
  }
  std::uint16_t status = reply_status(*sent);
  if (status < 200 || status > 299) {
    CloudReply read = cloud_read_response(std::move(*sent));
    return std::unexpected(storage_error_from_response(read.status, read.body));
  }
  bool exact = false;
  if (status == 200) {
    // A server may ignore the range and answer 200 with the whole file, which fits just when the
    // whole file was asked for. A 206 must name the exact range and total, such as "bytes
    // 0-99/250", so a stored object of another size is refused before its bytes are used.
    exact = first == 0 && file.size == last + 1;
  } else if (status == 206) {
    auto range = sent->header("content-range");
    exact = range && header_text_ok(*range) &&
            core::unicode_trim(*range) == fmt::format("bytes {}-{}/{}", first, last, file.size);
  }
  if (!exact)
    return std::unexpected(core::api_error_invalid_argument("the stored file is not the size its record says - refusing it"));
  // Given the shape of a 502 reply so that download_failure_retryable lets the range be fetched
  // again.
  if (sent->body.size() != last - first + 1)
    return std::unexpected(
        storage_error_from_response(502, compact_json(nlohmann::json{{"message", "the download stopped early"}})));
  return std::move(sent->body);
}

// Name, size and modification time, one per line, as in "a.pdf", "2048", "1700000000.000000005".
// It spots a replaced or edited file without reading its content. A file that is missing or dated
// before 1970 has no fingerprint and so never matches a marker.
std::optional<std::string> download_fingerprint(const std::filesystem::path& path) {
  if (!path.has_filename()) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return fmt::format("{}\n{}\n{}.{:09}", core::utf8_lossy(path.filename().string()), static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
}

void send_download_progress(const DownloadProgress& progress, std::uint64_t received, std::uint64_t total) {
  if (progress) progress(fmt::format(R"({{"received":{},"total":{}}})", received, total));
}

// The flag decides first; without it the status is read back from the message. "storage:429: slow
// down" loses its first 8 characters, is cut at the next colon and gives 429, which is retryable,
// while 404 is not. The text must be a whole number that fits 16 bits, and since from_chars takes
// no plus sign, one is removed beforehand.
bool download_failure_retryable(const core::ApiError& error) {
  if (error.retryable.value_or(false)) return true;
  std::string_view m = error.message;
  if (!m.starts_with("storage:")) return false;
  m.remove_prefix(8);
  m = m.substr(0, m.find(':'));
  if (m.starts_with('+')) m.remove_prefix(1);
  if (m.empty()) return false;
  std::uint16_t status = 0;
  auto [end, ec] = std::from_chars(m.data(), m.data() + m.size(), status);
  if (ec != std::errc() || end != m.data() + m.size()) return false;
  return status == 408 || status == 429 || status >= 500;
}

std::expected<void, core::ApiError> cloud_download_parts(DownloadJob job) {
  const StoredFileRef& file = job.file;
  // Jobs for the same hash share one part file, so they take turns. The local shared_ptr keeps the
  // mutex alive for as long as the guard holds it.
  std::shared_ptr<std::mutex> hash_lock = job.cloud->download_turns().lock_for(file.sha256);
  std::lock_guard held(*hash_lock);

  const std::filesystem::path marker = job.destination.parent_path() / std::string(kVerifiedMarker);
  if (job.verify) {
    auto print = download_fingerprint(job.destination);
    auto stored = read_text(marker);
    // Checked under the lock, so a job that waited for another with the same destination can
    // finish here without a request.
    if (print && stored && *print == *stored) return {};
  }

  std::filesystem::path parts = job.parts_dir.empty() ? download_parts_dir() : job.parts_dir;
  std::filesystem::path part = parts / (file.sha256 + ".part");
  std::error_code ec;
  std::filesystem::create_directories(parts, ec);
  if (ec) return std::unexpected(core::api_error_from_io(ec));

  // O_APPEND puts each write at the end of the file, which is where a resumed download goes on;
  // the rehash uses pread and needs no seeking.
  platform::UniqueFd fd(::open(part.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(errno_error(errno));

  // After the part file is open every failure closes it, and a cancelled
  // download takes its part file with it.
  auto abandon = [&](core::ApiError error) -> std::expected<void, core::ApiError> {
    fd.reset();
    // The cancel flag outranks the error passed in, so a failure during a cancelled job is
    // reported as the cancellation.
    if (job.cancel->load()) {
      std::filesystem::remove(part, ec);
      return std::unexpected(cancelled());
    }
    // The part file stays, and the next job for this hash resumes from its length.
    return std::unexpected(std::move(error));
  };

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return abandon(errno_error(errno));
  platform::Sha256 hash;
  std::uint64_t received = static_cast<std::uint64_t>(st.st_size);
  // A part longer than the file cannot be a beginning of it, so it is emptied and the download
  // starts at 0.
  if (received > file.size) {
    if (::ftruncate(fd.get(), 0) != 0) return abandon(errno_error(errno));
    received = 0;
  } else if (received > 0) {
    // The hash covers the whole file, so bytes from an earlier job must pass through it before new
    // ones. With 100 of 250 bytes present, bytes 0 to 99 are hashed here and the first range
    // starts at 100. A part that is already complete skips the download loop and goes straight to
    // the hash check.
    std::string buf(kRehashRead, '\0');
    std::uint64_t pos = 0;
    while (pos < received) {
      ssize_t n = ::pread(fd.get(), buf.data(), buf.size(), static_cast<off_t>(pos));
      if (n < 0) {
        if (errno == EINTR) continue;
        return abandon(errno_error(errno));
      }
      if (n == 0) break;
      hash.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      pos += static_cast<std::uint64_t>(n);
    }
  }
  send_download_progress(job.progress, received, file.size);

  while (received < file.size) {
    if (job.cancel->load()) return abandon(cancelled());
    // end is exclusive, hence end - 1 in the request. min shortens the last range to what is left.
    std::uint64_t end = std::min(received + kDownloadPartBytes, file.size);
    // The retry window starts anew with each range, so it limits how long one range may keep
    // failing and not the whole download.
    auto started = job.timing.now();
    std::chrono::seconds pause{1};
    for (;;) {
      auto bytes = cloud_download_range(*job.cloud, file, received, end - 1);
      if (bytes) {
        if (!write_all(fd.get(), *bytes)) return abandon(errno_error(errno));
        hash.update(*bytes);
        received = end;
        send_download_progress(job.progress, received, file.size);
        break;
      }
      if (!download_failure_retryable(bytes.error())) return abandon(std::move(bytes).error());
      if (job.timing.now() - started >= kPartRetryWindow) return abandon(std::move(bytes).error());
      job.cloud->info("cloud.download", fmt::format("range {}-{} failed, retrying in {}s: {}", received, end - 1,
                                                    pause.count(), bytes.error().message));
      // The pause is slept in slices of at most kCancelPoll, so a cancel does not have to wait for
      // its end.
      auto until = job.timing.now() + pause;
      while (true) {
        if (job.cancel->load()) return abandon(cancelled());
        auto now = job.timing.now();
        if (now >= until) break;
        sleep_for(job.timing, std::min<std::chrono::milliseconds>(
                                  kCancelPoll, std::chrono::duration_cast<std::chrono::milliseconds>(until - now)));
      }
      // Successive pauses are 1, 2, 4, 8, 16 and then 30 seconds, as the value is capped at 15
      // before doubling.
      pause = 2 * std::min(pause, std::chrono::seconds(15));
    }
  }

  // Flushed before the rename, so that the final name is not given to data still waiting to be
  // written.
  if (::fsync(fd.get()) != 0) return abandon(errno_error(errno));
  fd.reset();

  if (hash.digest_hex() != file.sha256) {
    // A bad part must go: the next job would otherwise resume from it and fail the same check
    // again.
    std::filesystem::remove(part, ec);
    return std::unexpected(core::api_error_invalid_argument("the downloaded file does not match its hash - removed"));
  }

  std::filesystem::rename(part, job.destination, ec);
  // rename cannot cross file systems, so a failure falls back to a copy, which is flushed in its
  // turn before the part is removed.
  if (ec) {
    std::error_code copy_ec;
    std::filesystem::copy_file(part, job.destination, std::filesystem::copy_options::overwrite_existing, copy_ec);
    if (!copy_ec) {
      platform::UniqueFd out(::open(job.destination.c_str(), O_WRONLY | O_CLOEXEC));
      if (out.get() < 0 || ::fsync(out.get()) != 0) copy_ec = std::error_code(errno, std::generic_category());
    }
    if (copy_ec) {
      // Takes away a half-written copy. The part file is kept and already complete, so another job
      // can place it without downloading again.
      std::filesystem::remove(job.destination, ec);
      return std::unexpected(core::api_error_from_io(copy_ec));
    }
    std::filesystem::remove(part, ec);
  }

  if (job.verify)
    if (auto print = download_fingerprint(job.destination)) {
      // Written last and taken from the file in place, since a copy has a modification time of its
      // own. A failed write is not reported: the download itself succeeded, and a marker that does
      // not match merely costs a later job the shortcut.
      std::ofstream out(marker, std::ios::binary | std::ios::trunc);
      out << *print;
    }
  return {};
}

}  // namespace novra::cloud
