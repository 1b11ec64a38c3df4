// novra_fs_scan, novra_fs_stat and novra_fs_read_chunk: read-only access to
// the chip's bound file roots. Nothing here fetches a cloud placeholder.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "novra-caps/file_roots.hpp"
#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-core/text.hpp"
#include "novra-core/unicode_text.hpp"
#include "novra-plugins/host_functions.hpp"

namespace novra::plugins::host {
namespace json = core::json;
namespace fs = std::filesystem;

namespace {

// The most bytes one call may ask for. A file of 150000 bytes takes three calls: 65536, 65536 and
// 18928. The refusal message spells the number out, so the two must change together.
constexpr std::uint64_t kReadCap = 65536;

// An empty `exts` means files of every extension, and an empty `maxEntries` means no limit. A
// `maxEntries` of 0 is a real limit and differs from a missing one.
struct ScanReq {
  std::string alias;
  std::optional<std::vector<std::string>> exts;
  std::optional<std::uint64_t> maxEntries;
};

json::Result<ScanReq> read_scan(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"alias", "opts"};
  static constexpr std::string_view kOpts[] = {"exts", "maxEntries"};
  auto r = TRY(json::Record::open(v, "ScanReq", kFields));
  ScanReq req;
  req.alias = TRY(r.required<std::string>("alias"));
  // Without "opts" both options stay empty, which asks for a full scan. When it is present it is
  // opened as a record of its own, and an error in it fails the whole request.
  if (auto opts = r.get("opts")) {
    auto o = TRY(json::Record::open(*opts, "ScanOptions", kOpts));
    req.exts = TRY(o.optional<std::vector<std::string>>("exts"));
    req.maxEntries = TRY(o.optional<std::uint64_t>("maxEntries"));
  }
  return req;
}

struct TokenReq {
  std::string alias, rel;
};
json::Result<TokenReq> read_token(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"alias", "rel"};
  auto r = TRY(json::Record::open(v, "TokenReq", kFields));
  return TokenReq{TRY(r.required<std::string>("alias")), TRY(r.required<std::string>("rel"))};
}

struct ChunkReq {
  std::string alias, rel;
  std::uint64_t offset = 0, len = 0;
};
json::Result<ChunkReq> read_chunk(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"alias", "rel", "offset", "len"};
  auto r = TRY(json::Record::open(v, "ChunkReq", kFields));
  ChunkReq req;
  req.alias = TRY(r.required<std::string>("alias"));
  req.rel = TRY(r.required<std::string>("rel"));
  // The offset may be left out to read from the start; the length has no default and must be
  // given.
  req.offset = TRY(r.or_default<std::uint64_t>("offset", 0));
  req.len = TRY(r.required<std::uint64_t>("len"));
  return req;
}

// "Photo.JPG" gives "jpg" and "a.tar.gz" gives "gz". Names without a dot, with a dot only at the
// start, or with nothing after the last dot give an empty text.
std::string extension_of(const fs::path& p) {
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot + 1);
  // The extension is written into the JSON answer, so bytes that are not UTF-8 count as no
  // extension.
  if (!core::valid_utf8(ext)) return "";
  return core::unicode_lower(ext);
}

std::int64_t mtime_ms(const struct stat& st) {
  return static_cast<std::int64_t>(caps::file_time_to_ms(st.st_mtim));
}

// Depth first, each folder's entries right after the folder, links never
// followed; `visit` answers false to stop the walk.
void walk(const fs::path& dir, const std::function<bool(const fs::path&, const struct stat&)>& visit, bool& stopped) {
  // With an error code the iterator does not throw. Each folder has its own, so one that cannot be
  // read ends only its own part of the walk, and the parent carries on.
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end && !stopped; it.increment(ec)) {
    const fs::path p = it->path();
    std::string name = core::utf8_lossy(p.filename().string());
    // Tested before the folder check below, so a skipped folder hides everything beneath it:
    // nothing under ".git" is visited.
    if (name.starts_with(".") || name.starts_with("~$")) continue;
    struct stat st;
    // lstat describes a link itself and not its target. A link to a folder thus fails S_ISDIR and
    // is not entered, which also keeps links from leading the walk in circles. An entry that
    // vanished since the listing is passed over.
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (!visit(p, st)) {
      stopped = true;
      return;
    }
    // `stopped` is shared by reference across all levels, so a stop deep down also ends the loops
    // of the folders above.
    if (S_ISDIR(st.st_mode)) walk(p, visit, stopped);
  }
}

}  // namespace

void add_file_functions(std::vector<plugins::abi::HostFunctionDef>& out, const HostContext& c) {
  out.push_back(text_function("novra_fs_scan", c, [](HostContext& ctx, std::string_view text) -> std::expected<std::string, PluginError> {
    auto req = json::read_text(std::string(text), read_scan);
    if (!req) return Fail(bad_request("fs_scan", req.error().text()));
    if (auto ok = require(ctx, "fs:read:" + req->alias); !ok) return Fail(ok.error());
    auto root = ctx.roots.find(req->alias);
    // Holding the grant is not enough: the alias must also be bound to a folder for this chip.
    if (root == ctx.roots.end()) return Fail(caps::fmt_cap_error(caps::CapError::not_bound(req->alias)));
    std::vector<std::string> filter;
    // Extensions are compared in lower case and without a dot, so "JPG" finds "photo.jpg" while
    // ".jpg" matches nothing. An empty list filters nothing, like a missing one.
    if (req->exts)
      for (const auto& e : *req->exts) filter.push_back(core::ascii_lower(e));
    const std::optional<std::uint64_t> limit = req->maxEntries;
    json::Writer w(json::Style::Compact);
    w.begin_array();
    std::uint64_t collected = 0;
    // A limit of 0 is answered with an empty array without walking the folder.
    if (limit && *limit == 0) {
      w.end_array();
      return std::move(w).finish().value_or("[]");
    }
    bool stopped = false;
    walk(root->second, [&](const fs::path& p, const struct stat& st) {
      // Tested on entry, so the walk ends at the first entry after the limit is reached. With a
      // limit of 2, the second file is written and the next entry of any kind stops the walk.
      if (limit && collected >= *limit) return false;
      // Answering true keeps the walk going; false here would end the scan at the first folder.
      // Folders, links and special files are not listed.
      if (!S_ISREG(st.st_mode)) return true;
      std::string ext = extension_of(p);
      if (!filter.empty() && std::find(filter.begin(), filter.end(), ext) == filter.end()) return true;
      // For the root /data/pics, the file /data/pics/a/b.png is listed as "a/b.png". The lossy
      // conversion keeps the JSON valid when a name is not UTF-8.
      std::string rel = core::utf8_lossy(fs::relative(p, root->second).string());
      std::replace(rel.begin(), rel.end(), '\\', '/');
      w.begin_object()
          .member("rel", rel)
          .member("sizeBytes", static_cast<std::uint64_t>(st.st_size))
          .member("mtimeMs", mtime_ms(st))
          .member("ext", ext)
          .member("hydration", caps::hydration_name(caps::is_cloud_placeholder(p, 0)))
          .end_object();
      // Counts only files written to the answer, so folders and filtered files do not use up the
      // limit.
      ++collected;
      return true;
    }, stopped);
    w.end_array();
    return std::move(w).finish().value_or("[]");
  }, true));

  out.push_back(text_function("novra_fs_stat", c, [](HostContext& ctx, std::string_view text) -> std::expected<std::string, PluginError> {
    auto req = json::read_text(std::string(text), read_token);
    if (!req) return Fail(bad_request("fs_stat", req.error().text()));
    if (auto ok = require(ctx, "fs:read:" + req->alias); !ok) return Fail(ok.error());
    // The path is resolved but not opened, so folders and placeholders can be described as well:
    // "isDir" and "hydration" tell the plug-in which it has.
    auto path = caps::fs_roots_resolve(ctx.roots, req->alias, req->rel);
    if (!path) return Fail(caps::fmt_cap_error(path.error()));
    struct stat st;
    if (::stat(path->c_str(), &st) != 0) return Fail(caps::fmt_cap_error(caps::CapError::io(std::strerror(errno))));
    json::Writer w(json::Style::Compact);
    w.begin_object()
        .member("sizeBytes", static_cast<std::uint64_t>(st.st_size))
        .member("mtimeMs", mtime_ms(st))
        .member("isDir", S_ISDIR(st.st_mode))
        .member("hydration", caps::hydration_name(caps::is_cloud_placeholder(*path, 0)))
        .end_object();
    return std::move(w).finish().value_or("{}");
  }, true));

  {
    // Built by hand because the answer is raw bytes and not text.
    auto fctx = std::make_shared<HostFunctionContext>();
    fctx->context = c;
    plugins::abi::HostFunctionDef def{"novra_fs_read_chunk", 1, 1, nullptr, fctx};
    def.fn = [](plugins::abi::CurrentPlugin& plugin, void* user, std::span<const std::uint64_t> params,
                std::span<std::uint64_t> results) -> std::expected<void, PluginError> {
      auto* fc = static_cast<HostFunctionContext*>(user);
      auto arg = plugin.read_text(params[0]);
      if (!arg) return Fail(arg.error());
      // The file is opened under the context's lock, without waiting for
      // anything, and read after it is released.
      ChunkReq req;
      // Declared outside the locked block so that the open descriptor outlives it and the reading
      // below can use it.
      caps::RootFile file;
      {
        std::lock_guard lock(fc->lock);
        const HostContext& ctx = fc->context;
        auto read = json::read_text(std::string(*arg), read_chunk);
        if (!read) return Fail(bad_request("fs_read_chunk", read.error().text()));
        req = std::move(*read);
        if (auto ok = require(ctx, "fs:read:" + req.alias); !ok) return ok;
        // Exactly 65536 passes and 65537 is refused. The test must precede the buffer, which is
        // allocated at the length the plug-in asks for.
        if (req.len > kReadCap)
          return Fail(caps::fmt_cap_error(caps::CapError::denied(fmt::format("readChunk len {} exceeds the 65536-byte hard cap", req.len))));
        auto opened = caps::fs_roots_open_file(ctx.roots, req.alias, req.rel);
        if (!opened) return Fail(caps::fmt_cap_error(opened.error()));
        // Must come before the first read, since reading a placeholder is what could make the
        // cloud client fetch it.
        if (auto ok = caps::refuse_cloud_placeholder(opened->path); !ok) return Fail(caps::fmt_cap_error(ok.error()));
        file = std::move(*opened);
      }
      std::vector<std::uint8_t> bytes(req.len);
      std::size_t got = 0;
      while (got < bytes.size()) {
        // pread may return less than asked, so each round asks for the rest. For a length of 100
        // where the first read gives 60, the next asks for 40 bytes at offset + 60.
        ssize_t n = ::pread(file.fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(req.offset + got));
        // A read interrupted by a signal has moved no bytes and is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(caps::fmt_cap_error(caps::CapError::io(std::strerror(errno))));
        // End of file is no error. Without this exit the loop would go on forever on a file
        // shorter than the request.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      // Cuts the buffer to what was read. A 10-byte file read from offset 4 with a length of 100
      // gives 6 bytes, and an offset at or past the end gives none, which tells the plug-in it is
      // done.
      bytes.resize(got);
      return reply_bytes(plugin, results, bytes);
    };
    out.push_back(std::move(def));
  }
}

}  // namespace novra::plugins::host
