/*
 * Downloads tools and installers, checks them against a pinned SHA-256 and, for installers,
 * launches them. Bytes go to a part file beside the target and get the final name only after the
 * checks, so a failed run leaves an existing file as it was. download_pinned stops at an
 * executable file in place; download_verify_launch_installer can reuse a matching file and starts
 * it. tool_install_task adds the file name check and the result. Progress goes out through
 * callbacks while the work runs.
 */
#include "novra-media/tool_installers.hpp"

#include "novra-assets/probe/file.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-stores/paths.hpp"
#include "platform/regular_file.hpp"
#include "platform/runtime.hpp"
#include "platform/sha256.hpp"
#include "platform/process_alive.hpp"
#include "platform/spawn_process.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::media {
namespace fs = std::filesystem;
namespace {

// The same folder means the same file system, so the later rename replaces the target in one step.
// Process id and counter keep parallel downloads apart: for setup.sh in process 42 the first name
// is ".setup.sh.part-42-1".
fs::path temp_beside(const fs::path& dest) {
  static std::atomic<std::uint64_t> counter{0};
  return dest.parent_path() / fmt::format(".{}.part-{}-{}", dest.filename().string(), ::getpid(), ++counter);
}

// Gives an empty text for a status it does not list, and the caller then leaves out the blank
// before it. A 302 reads "Redirection".
std::string reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return status >= 300 && status < 400 ? "Redirection" : "";
  }
}

}  // namespace

// Reads in pieces of 64 KiB, so a large installer is never held in memory whole. An empty file is
// no error and gives the digest of no bytes.
std::expected<std::string, core::ApiError> sha256_file_hex(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(core::api_error_io(std::strerror(errno)));
  platform::Sha256 digest;
  std::vector<char> buf(65536);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and ends the loop, but its bytes still count, which is
    // why gcount is used and not the stream state.
    if (in.gcount() > 0) digest.update(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
  }
  // Reaching the end also stops the loop; only bad() marks a real read error.
  if (in.bad()) return std::unexpected(core::api_error_io(std::strerror(errno)));
  return digest.digest_hex();
}

namespace {

// Hex digits match in either case, because a pin may be written in capitals.
bool same_digest(std::string_view expected, std::string_view computed) {
  return expected.size() == computed.size() && core::ascii_lower(expected) == core::ascii_lower(computed);
}

}  // namespace

void write_json(core::json::Writer& w, const CapsProgress& p) {
  w.begin_object().member("note", p.note).member("pct", p.pct).member("phase", p.phase).end_object();
}

void write_json(core::json::Writer& w, const ToolInstallResult& r) {
  w.begin_object().member("launched", r.launched).member("name", r.name).member("path", r.path).end_object();
}

fs::path media_tools_dir() { return stores::data_root() / "media-tools"; }
fs::path tool_installers_dir() { return stores::data_root() / "tool-installers"; }

// Searches the PATH folders in order and the media tools folder last, so a system copy wins over a
// downloaded one. The PATH value "/a::/b" tries /a, skips the empty entry, then tries /b.
std::optional<fs::path> find_tool_executable(std::string_view file_name) {
  const fs::path local = media_tools_dir() / std::string(file_name);
  const char* path = std::getenv("PATH");
  // An unset PATH is treated as empty, which leaves just the media tools folder.
  std::string_view rest = path == nullptr ? std::string_view() : std::string_view(path);
  while (!rest.empty()) {
    auto sep = rest.find(':');
    std::string entry(rest.substr(0, sep));
    // Quotes around a folder name are dropped, since they are not part of the path.
    std::erase(entry, '"');
    rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
    if (entry.empty()) continue;
    fs::path candidate = fs::path(entry) / std::string(file_name);
    if (platform::is_regular_file(candidate)) return candidate;
  }
  if (platform::is_regular_file(local)) return local;
  return std::nullopt;
}

std::optional<fs::path> find_ffprobe() { return find_tool_executable(assets::probe::kFfprobeProgram); }

// Streams the body into a part file and renames it to dest once the byte count agrees with the
// announced length. The callbacks only record what happened; the outcome is sorted out after send
// returns.
std::expected<void, core::ApiError> download_to_file_with_progress(
    const HttpClient& client, std::string_view url, std::string_view label, const fs::path& dest,
    const std::function<void(std::optional<double>)>& report) {
  std::error_code ec;
  if (dest.has_parent_path()) fs::create_directories(dest.parent_path(), ec);
  const fs::path temp = temp_beside(dest);
  std::ofstream out;
  std::optional<std::uint64_t> total;
  std::uint64_t count = 0;
  // Tells a failed write to disk from a failed transfer, as both cut the body short.
  bool write_failed = false;
  long status = 0;
  HttpRequest request;
  request.url = std::string(url);
  // Returning false refuses the body, so an error page never reaches the disk. The status is kept
  // for the message below.
  request.on_response = [&](long s, const HttpHeaders& headers) {
    status = s;
    if (s < 200 || s > 299) return false;
    for (const auto& [name, value] : headers)
      if (core::ascii_lower(name) == "content-length") {
        // A length that does not parse leaves total empty; the download then runs without
        // percentages and without the size check.
        std::uint64_t n;
        if (std::from_chars(value.data(), value.data() + value.size(), n).ec == std::errc()) total = n;
      }
    out.open(temp, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(out);
  };
  request.on_body = [&](std::string_view bytes) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      write_failed = true;
      return false;
    }
    count += bytes.size();
    // With 250 of 1000 bytes written this reports 25. An unknown or zero length reports no
    // percentage, which also avoids dividing by zero.
    report(total && *total > 0 ? std::optional<double>(static_cast<double>(count) / static_cast<double>(*total) * 100.0)
                               : std::nullopt);
    return true;
  };
  auto response = client.send(request);
  out.close();
  auto discard = [&] { fs::remove(temp, ec); };
  // Falls back to the status of the response if the callback did not record one.
  if (status == 0 && response) status = response->status;
  // Comes before the check of response, so that a body refused for its status is reported as that
  // HTTP status and not as a broken transfer.
  if (status != 0 && (status < 200 || status > 299)) {
    discard();
    std::string phrase = reason_phrase(status);
    return std::unexpected(core::api_error_internal(
        fmt::format("fetch {} ({}): HTTP {}{}{}", label, url, status, phrase.empty() ? "" : " ", phrase)));
  }
  if (write_failed) {
    discard();
    return std::unexpected(core::api_error_io(std::strerror(errno)));
  }
  if (!response) {
    discard();
    return std::unexpected(core::api_error_internal(fmt::format("fetch {} ({}): {}", label, url, response.error().message)));
  }
  if (!platform::is_regular_file(temp)) out.open(temp, std::ios::binary | std::ios::trunc), out.close();  // an empty body
  // Catches a body that ended early without a transport error: 60 bytes of an announced 5000 give
  // "download ended after 60 of 5000 bytes".
  if (total && count != *total) {
    discard();
    return std::unexpected(core::api_error_io(fmt::format("download ended after {} of {} bytes", count, *total)));
  }
  fs::rename(temp, dest, ec);
  if (ec) {
    discard();
    return std::unexpected(core::api_error_io(ec.message()));
  }
  return {};
}

// Fetches, checks and puts in place one pinned program. Each failure after the download removes
// the fetched file before returning, and dest changes only in the final rename.
std::expected<void, core::ApiError> download_pinned(const HttpClient& client, const PinnedDownload& pin,
                                                    std::string_view label, const fs::path& dest,
                                                    const std::function<void(std::optional<double>)>& report) {
  // A pin must be exactly 64 hex digits. Checking this first means that a build without a pin
  // makes no request.
  if (pin.sha256.size() != 64 || pin.sha256.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return std::unexpected(core::api_error_internal(
        fmt::format("fetch {} ({}): no pinned SHA-256 \xE2\x80\x94 refusing to install", label, pin.url)));
  // Fetched beside the destination and moved over it only once whole and
  // matching: a file under the tool's name is always the pinned one.
  const fs::path fetched = temp_beside(dest);
  std::error_code ec;
  // The download uses a part file of its own beside fetched, so fetched exists only after a
  // complete transfer and needs no removal on failure.
  auto downloaded = download_to_file_with_progress(client, pin.url, label, fetched, report);
  if (!downloaded) return downloaded;
  // Hashes what was written to disk rather than what came over the network, so a damaged write is
  // caught too.
  auto digest = sha256_file_hex(fetched);
  if (!digest) {
    fs::remove(fetched, ec);
    return novra::fail(digest.error());
  }
  if (!same_digest(pin.sha256, *digest)) {
    fs::remove(fetched, ec);
    return std::unexpected(core::api_error_internal(fmt::format(
        "{} integrity check failed (SHA-256 mismatch) \xE2\x80\x94 refusing to install. expected {}, got {}", label,
        core::ascii_lower(pin.sha256), *digest)));
  }
  // Made executable before the rename, so the program can be run from the moment it appears under
  // its final name.
  if (::chmod(fetched.c_str(), 0755) != 0) {
    // Saved at once because removing the file may change errno.
    const int err = errno;
    fs::remove(fetched, ec);
    return std::unexpected(core::api_error_io(std::strerror(err)));
  }
  fs::rename(fetched, dest, ec);
  if (ec) {
    // A separate code for the clean-up keeps the rename's error for the message.
    std::error_code ignored;
    fs::remove(fetched, ignored);
    return std::unexpected(core::api_error_io(ec.message()));
  }
  return {};
}

// Makes sure the file at dest has the expected digest, downloading it if needed, then starts it
// without waiting for it to finish. Phases go out as download, verify, launch and done; the first
// two are left out when the file is already there.
std::expected<void, core::ApiError> download_verify_launch_installer(std::string_view url, std::string_view expected,
                                                                     const fs::path& dest,
                                                                     const std::vector<std::string>& args,
                                                                     const ProgressSend& progress,
                                                                     platform::Runtime& reaper,
                                                                     const ClientFactory& client_factory) {
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return std::unexpected(core::api_error_io(ec.message()));
  // A file from an earlier run is hashed again, not taken on its name. If it differs or cannot be
  // read, it counts as not ready and is fetched anew.
  bool ready = false;
  if (platform::is_regular_file(dest)) {
    auto digest = sha256_file_hex(dest);
    ready = digest && same_digest(expected, *digest);
  }
  if (!ready) {
    if (!core::ascii_lower(url).starts_with("https://"))
      return std::unexpected(core::api_error_internal(
          fmt::format("fetch installer ({}): installers are fetched over https only", url)));
    // Shows zero percent straight away, before the client is made and the server answers.
    progress({"download", 0.0, "downloading installer"});
    auto client = TRY(client_factory());
    // Fetched beside the installer's name and moved there only once its
    // digest matches: a file under that name is always the pinned one.
    fs::path fetched = temp_beside(dest);
    auto downloaded = download_to_file_with_progress(client, url, "installer", fetched, [&](std::optional<double> pct) {
      progress({"download", pct, "downloading installer"});
    });
    // Nothing to remove here: a failed download has already dropped its own part file and never
    // created fetched.
    if (!downloaded) return downloaded;
    progress({"verify", std::nullopt, "verifying download"});
    auto digest = sha256_file_hex(fetched);
    if (!digest) {
      fs::remove(fetched, ec);
      return novra::fail(digest.error());
    }
    if (!same_digest(expected, *digest)) {
      fs::remove(fetched, ec);
      return std::unexpected(core::api_error_internal(fmt::format(
          "installer integrity check failed (SHA-256 mismatch) \xE2\x80\x94 refusing to run. expected {}, got {}", expected,
          *digest)));
    }
    ::chmod(fetched.c_str(), 0755);
    fs::rename(fetched, dest, ec);
    if (ec) {
      fs::remove(fetched, ec);
      return std::unexpected(core::api_error_io(ec.message()));
    }
  }
  progress({"launch", std::nullopt, "opening installer"});
  // The installer is started from an argument list, so blanks or shell characters in the path or
  // arguments keep no special meaning.
  platform::ProcessSpec desc;
  desc.argv.push_back(dest.string());
  desc.argv.insert(desc.argv.end(), args.begin(), args.end());
  auto child = platform::spawn_process(desc, platform::StdioSetup{platform::Stdio::null, platform::Stdio::null, platform::Stdio::null});
  if (!child) return std::unexpected(core::api_error_io("launch installer: " + child.error().text()));
  // Hands the child to the runtime to be collected on exit; otherwise it would stay behind as a
  // zombie, since nothing here waits for it.
  platform::reap_when_done(reaper, child->pid);
  // Means that the installer was started, not that it has finished or succeeded.
  progress({"done", 100.0, "installer launched"});
  return {};
}

// The set of refused characters is given with its length of 3 because it ends in a NUL, which a
// plain C string would cut off. "a/b.sh" and ".." are refused, "setup.sh" passes.
std::expected<ToolInstallResult, core::ApiError> tool_install_task(std::string_view tool_id, std::string_view url,
                                                                   std::string_view expected, std::string_view file_name,
                                                                   const std::vector<std::string>& args,
                                                                   const ProgressSend& progress,
                                                                   platform::Runtime& reaper,
                                                                   const ClientFactory& client) {
  // The name comes from a catalog: it must stay a file inside the folder.
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return std::unexpected(core::api_error_invalid_argument("installer file name must be a plain file name"));
  fs::path dest = tool_installers_dir() / std::string(file_name);
  // A failure returns from here, so a result is built only after a successful launch and its
  // launched flag is always true.
  TRY(download_verify_launch_installer(url, expected, dest, args, progress, reaper, client));
  return ToolInstallResult{true, std::string(tool_id), dest.string()};
}

}  // namespace novra::media
