/*
 * Issues short-lived stream URLs for stored files and answers requests made with them. Creating a
 * URL records a ticket under a random token; a request is resolved by finding that ticket, working
 * out the byte range and forming a plan. The planning step reads no file data, so the caller may
 * fetch everything at once, as stream_protocol_fetch does, or in pieces. Tickets are the shared
 * state, touched only under the registry lock.
 */
#include "novra-cloud/stream_urls.hpp"

#include <charconv>

#include <fmt/format.h>

#include "novra-core/ids.hpp"
#include "novra-core/text.hpp"
#include "novra-core/try.hpp"
#include "novra-cloud/download.hpp"
#include "novra-cloud/download_to_file.hpp"

namespace novra::cloud {

namespace {

std::string_view trim_blanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// Unsigned decimal with an optional "+"; nothing on any other character or overflow.
std::optional<std::uint64_t> range_number(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  for (char c : v)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return out;
}

// A header with control or non-ASCII characters is treated as if it had not been sent.
bool header_visible(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

// Nothing means the header is to be ignored; status 416 means it is well formed but selects no
// bytes. size and cap must be above 0, or the subtractions wrap. For size 1000, "bytes=200-299"
// gives 200-299, "bytes=900-" and "bytes=-100" both give 900-999, and "bytes=1000-" gives 416.
std::optional<StreamRange> usable_range(std::string_view value, std::uint64_t size, std::uint64_t cap) {
  value = trim_blanks(value);
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  // Only the first range of a list is served: "bytes=0-99,200-299" is handled as 0-99.
  value = trim_blanks(value.substr(0, value.find(',')));
  auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view first_text = value.substr(0, dash), last_text = value.substr(dash + 1);
  StreamRange r{206, 0, size - 1};
  if (!first_text.empty()) {
    auto first = range_number(first_text);
    if (!first) return std::nullopt;
    if (*first >= size) return StreamRange{416, 0, 0};
    r.first = *first;
    if (!last_text.empty()) {
      auto last = range_number(last_text);
      // A reversed range such as "5-2" makes the header unusable, while an end past the file is
      // merely cut to the last byte.
      if (!last || *last < *first) return std::nullopt;
      r.last = std::min(*last, size - 1);
    }
  } else {
    auto count = range_number(last_text);
    if (!count) return std::nullopt;
    if (*count == 0) return StreamRange{416, 0, 0};
    // Compared before subtracting because the numbers are unsigned: the last 5000 bytes of a
    // 1000-byte file mean the whole file, from 0.
    r.first = *count > size ? 0 : size - *count;
  }
  // Compares the distance rather than the length, so adding 1 cannot overflow. With an 8 MiB cap,
  // "bytes=0-" on a 20 MiB file ends at 8388607.
  if (r.last - r.first >= cap) r.last = r.first + (cap - 1);
  return r;
}

// The path of a scheme URL without its query, every leading "/" removed.
std::string_view url_token(std::string_view url) {
  auto scheme_end = url.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
  auto slash = rest.find('/');
  std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  while (path.starts_with('/')) path.remove_prefix(1);
  return path;
}

std::vector<std::uint8_t> no_bytes() { return {}; }

}  // namespace

// The accepted text ends up in a content-type header, so spaces, separators and line breaks must
// not get through.
bool mime_token_valid(std::string_view text) {
  if (text.empty() || text.size() > 100) return false;
  for (unsigned char c : text)
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// " Image/PNG " becomes "image/png". A type with parameters, such as "video/mp4; codecs=x", fails
// the token test and falls back to kOctetStream.
std::string stream_mime(std::string_view mime) {
  std::string m = core::ascii_lower(core::unicode_trim(mime));
  auto slash = m.find('/');
  if (slash == std::string::npos) return std::string(kOctetStream);
  if (!mime_token_valid(std::string_view(m).substr(0, slash)) || !mime_token_valid(std::string_view(m).substr(slash + 1)))
    return std::string(kOctetStream);
  return m;
}

std::string new_stream_token() {
  std::string uuid = core::new_uuid_string();
  std::erase(uuid, '-');
  return uuid;
}

std::expected<std::string, core::ApiError> cloud_file_stream_url(CloudContext& cloud, const StreamFileArgs& args) {
  StoredFileRef file = TRY(stored_file_check(args.org_id, args.bucket, args.path, args.sha256, args.size));
  std::string token = new_stream_token();
  {
    // The block ends before stream_url() is called, so the registry lock is not held while the
    // context does other work.
    auto guard = cloud.streams().lock();
    std::string mime = stream_mime(args.mime);
    auto now = cloud.steady_now();
    // Expired tickets are removed only here, when a new URL is made. A ticket whose time equals
    // now counts as expired, matching the strict comparison in stream_protocol_plan.
    std::erase_if(guard.tickets, [&](const auto& entry) { return entry.second.expires <= now; });
    guard.tickets.insert_or_assign(token, StreamTicket{std::move(file.path), std::move(file.sha256),
                                                       std::move(file.bucket), file.size, std::move(mime),
                                                       now + kStreamTicketLife});
  }
  return cloud.stream_url(token);
}

StreamRange stream_range(std::optional<std::string_view> header, std::uint64_t size, std::uint64_t cap) {
  if (header && header_visible(*header) && size > 0)
    if (auto r = usable_range(*header, size, cap)) return *r;
  // A file larger than cap gets a 206 with its first part even when no usable range was sent.
  if (size > cap) return StreamRange{206, 0, cap - 1};
  // An empty file also reports 0-0, which looks like one byte; stream_plan_response and plan.read
  // therefore test the size itself.
  return StreamRange{200, 0, size == 0 ? 0 : size - 1};
}

StreamAnswer stream_empty_response(int status) {
  return StreamAnswer{status, "", {{"cache-control", "no-store"}}, no_bytes()};
}

std::variant<StreamAnswer, StreamPlan> stream_protocol_plan(CloudContext& cloud,
                                                                     const StreamRequest& request,
                                                                     std::uint64_t cap) {
  if (request.method != "GET" && request.method != "HEAD") return stream_empty_response(405);
  std::string token(url_token(request.url));
  std::optional<StreamTicket> ticket;
  {
    auto guard = cloud.streams().lock();
    auto it = guard.tickets.find(token);
    // The ticket is copied so that the lock can be released at once and a later emptying of the
    // registry does not affect this request. Unknown and expired tokens get the same 404.
    if (it != guard.tickets.end() && it->second.expires > cloud.steady_now()) ticket = it->second;
  }
  if (!ticket) return stream_empty_response(404);

  std::optional<std::string_view> range_header;
  // Expects lower-case names from the caller; if the header occurs twice, the last one counts.
  for (const auto& h : request.headers)
    if (h.name == "range") range_header = h.value;
  StreamRange range = stream_range(range_header, ticket->size, cap);
  if (range.status == 416)
    return StreamAnswer{416, "", {{"content-range", fmt::format("bytes */{}", ticket->size)}}, no_bytes()};
  return StreamPlan{StoredFileRef{ticket->object_path, ticket->sha256, ticket->bucket, ticket->size}, ticket->mime,
                    range, request.method == "GET" && ticket->size > 0};
}

StreamAnswer stream_plan_response(const StreamPlan& plan) {
  // Both ends are included, so 200-299 is 100 bytes.
  std::uint64_t length = plan.file.size == 0 ? 0 : plan.range.last - plan.range.first + 1;
  StreamAnswer r{plan.range.status, plan.mime, {}, no_bytes()};
  r.headers = {{"content-length", std::to_string(length)},
               {"accept-ranges", "bytes"},
               {"cache-control", "no-store"}};
  if (plan.range.status == 206)
    r.headers.push_back(
        {"content-range", fmt::format("bytes {}-{}/{}", plan.range.first, plan.range.last, plan.file.size)});
  return r;
}

StreamAnswer stream_protocol_fetch(CloudContext& cloud, const StreamRequest& request) {
  auto planned = stream_protocol_plan(cloud, request);
  if (auto* answer = std::get_if<StreamAnswer>(&planned)) return std::move(*answer);
  const StreamPlan& plan = std::get<StreamPlan>(planned);
  StreamAnswer r = stream_plan_response(plan);
  if (plan.read) {
    auto bytes = cloud_download_range(cloud, plan.file, plan.range.first, plan.range.last);
    // Nothing has been sent yet, so a failed read can still become a 502, unlike in the loopback
    // server, where the header is already out.
    if (!bytes) {
      cloud.warn("cloud.files", "stream range refused: " + bytes.error().message);
      return stream_empty_response(502);
    }
    r.body.assign(bytes->begin(), bytes->end());
  }
  return r;
}

}  // namespace novra::cloud
