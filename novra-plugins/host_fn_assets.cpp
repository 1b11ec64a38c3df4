// novra_assets_hash, novra_assets_sniff, novra_assets_model_stats,
// novra_assets_thumb and novra_blob_put.

#include <algorithm>

#include <fmt/format.h>

#include "novra-assets/hash.hpp"
#include "novra-assets/model_stats.hpp"
#include "novra-assets/sniff.hpp"
#include "novra-assets/thumb.hpp"
#include "novra-caps/blob_pool.hpp"
#include "novra-caps/file_roots.hpp"
#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-core/text.hpp"
#include "novra-plugins/host_functions.hpp"
#include "platform/unique_fd.hpp"

namespace novra::plugins::host {
namespace json = core::json;
namespace {

// One decoded request for the four file functions, so file_steps can return a single type
// whichever reader ran. Only read_thumb can fill maxEdge; after read_token it stays empty.
struct FileReq {
  std::string alias, rel;
  std::optional<std::uint32_t> maxEdge;
};

// Both members are required. An error from any TRY leaves at once and reaches the plug-in through
// file_steps as a bad request, before a grant or file is looked at.
json::Result<FileReq> read_token(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"alias", "rel"};
  auto r = TRY(json::Record::open(v, "TokenReq", kFields));
  return FileReq{TRY(r.required<std::string>("alias")), TRY(r.required<std::string>("rel")), std::nullopt};
}

// maxEdge is passed on as given, without a range check. A request for 5000 therefore succeeds here
// and is brought down to 2048 later by thumb_edge.
json::Result<FileReq> read_thumb(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"alias", "rel", "maxEdge"};
  auto r = TRY(json::Record::open(v, "ThumbReq", kFields));
  return FileReq{TRY(r.required<std::string>("alias")), TRY(r.required<std::string>("rel")),
                 TRY(r.optional<std::uint32_t>("maxEdge"))};
}

// The format comes from the request's text: after its last ".", or all of it.
std::string request_extension(std::string_view rel) {
  // "pics/Cat.PNG" gives "png", "README" gives "readme", and "model." gives an empty text. Lower
  // case lets the analysis treat "PNG" and "png" alike.
  auto dot = rel.rfind('.');
  return core::ascii_lower(dot == std::string_view::npos ? rel : rel.substr(dot + 1));
}

// A file opened beneath its root, named through /proc so that the analysis
// reads exactly the file that was checked.
struct OpenedFile {
  // Used for the cloud placeholder check, which takes a path; the contents are read through
  // proc_path() instead.
  std::filesystem::path resolved;
  // Must stay open for as long as proc_path() is in use. Once it is closed, its number names
  // nothing, or whatever file is opened next under the same number.
  platform::UniqueFd fd;
  // Descriptor 7 gives "/proc/self/fd/7". That text carries no extension, which is why callers
  // pass request_extension(rel) beside it.
  std::filesystem::path proc_path() const { return "/proc/self/fd/" + std::to_string(fd.get()); }
};

// File steps shared by the four asset functions: decode, own grant, root
// grant, resolve, and (unless the caller does it later) refuse placeholders.
template <typename Reader>
std::expected<std::pair<FileReq, OpenedFile>, PluginError> file_steps(const HostContext& ctx, std::string_view op,
                                                                       std::string_view text, std::string_view grant,
                                                                       Reader reader, bool refuse_placeholder) {
  // Decoding has to come first, because the root grant is built from the alias in the request.
  // Malformed text is thus reported as a bad request even to a chip that holds no grant.
  auto req = json::read_text(std::string(text), reader);
  if (!req) return Fail(bad_request(op, req.error().text()));
  // Two grants are needed: the function's own, such as "assets:hash", and the one for the root,
  // such as "fs:read:photos" for the alias "photos". Lacking either ends the call before the file
  // is opened.
  if (auto ok = require(ctx, grant); !ok) return Fail(ok.error());
  if (auto ok = require(ctx, "fs:read:" + req->alias); !ok) return Fail(ok.error());
  // Regular files only, opened without waiting: the analysis reopens the
  // descriptor by name, which would block on a FIFO.
  auto file = caps::fs_roots_open_file(ctx.roots, req->alias, req->rel);
  // A file that cannot be resolved or opened ends here, so an OpenedFile that reaches a caller
  // comes from a successful open.
  if (!file) return Fail(caps::fmt_cap_error(file.error()));
  if (refuse_placeholder)
    if (auto ok = caps::refuse_cloud_placeholder(file->path); !ok) return Fail(caps::fmt_cap_error(ok.error()));
  // Ownership of the descriptor moves to the caller, which must keep the pair alive until its last
  // use of proc_path().
  return std::pair{std::move(*req), OpenedFile{std::move(file->path), std::move(file->fd)}};
}

std::string sniff_json(const assets::AssetSniff& s) {
  json::Writer w(json::Style::Compact);
  w.begin_object()
      .member("bitDepth", s.bitDepth)
      .member("channels", s.channels)
      .member("hdr", s.hdr)
      .member("height", s.height)
      .member("width", s.width)
      .end_object();
  // If the writer fails, the answer is "null", the same text novra_assets_sniff gives for a file
  // without image facts.
  return std::move(w).finish().value_or("null");
}

// Settles the thumbnail's longest edge: no value gives 512, 0 gives 16, 300 stays 300 and 5000
// gives 2048. Out-of-range requests are adjusted, not refused.
std::uint32_t thumb_edge(std::optional<std::uint32_t> max_edge) {
  if (!max_edge) return 512;
  return std::clamp<std::uint32_t>(*max_edge, 16, 2048);
}

}  // namespace

// Appends five definitions to `out`. The four file functions share file_steps and differ in grant,
// reader and analysis; novra_blob_put is built by hand because it takes two arguments.
void add_asset_functions(std::vector<plugins::abi::HostFunctionDef>& out, const HostContext& c) {
  out.push_back(text_function("novra_assets_hash", c, [](HostContext& ctx, std::string_view text) -> std::expected<std::string, PluginError> {
    auto steps = file_steps(ctx, "assets_hash", text, "assets:hash", read_token, true);
    if (!steps) return Fail(steps.error());
    // `steps` stays in scope to the end of the call, which keeps the descriptor behind this path
    // open while the file is hashed.
    auto hex = assets::asset_hash_file(steps->second.proc_path());
    if (!hex) return Fail("assets_hash: " + hex.error().message());
    return *hex;
  }, true));

  out.push_back(text_function("novra_assets_sniff", c, [](HostContext& ctx, std::string_view text) -> std::expected<std::string, PluginError> {
    auto steps = file_steps(ctx, "assets_sniff", text, "assets:sniff", read_token, true);
    if (!steps) return Fail(steps.error());
    // The format is taken from the request's name, since the path handed over ends in a descriptor
    // number.
    auto facts = assets::asset_sniff(steps->second.proc_path(), request_extension(steps->first.rel));
    if (!facts) return Fail(facts.error().text);
    // A file without image facts is a normal answer, "null", and not an error. This test must
    // precede std::get, which throws when the variant holds the other type.
    if (std::holds_alternative<assets::NoImageFacts>(*facts)) return std::string("null");
    return sniff_json(std::get<assets::AssetSniff>(*facts));
  }, true));

  out.push_back(text_function("novra_assets_model_stats", c, [](HostContext& ctx, std::string_view text) -> std::expected<std::string, PluginError> {
    // Shares the "assets:sniff" grant with novra_assets_sniff; there is no separate grant for
    // model statistics.
    auto steps = file_steps(ctx, "assets_model_stats", text, "assets:sniff", read_token, true);
    if (!steps) return Fail(steps.error());
    auto stats = assets::asset_model_stats(steps->second.proc_path(), request_extension(steps->first.rel));
    if (!stats) return Fail(stats.error().text);
    json::Writer w(json::Style::Compact);
    w.begin_object().member("meshCount", stats->meshCount).member("triCount", stats->triCount).end_object();
    return std::move(w).finish().value_or("null");
  }, true));

  out.push_back(text_function("novra_assets_thumb", c, [](HostContext& ctx, std::string_view text) -> std::expected<std::string, PluginError> {
    // Passing false leaves the placeholder check to this function, which makes it just below.
    auto steps = file_steps(ctx, "assets_thumb", text, "assets:thumb", read_thumb, false);
    if (!steps) return Fail(steps.error());
    const FileReq& req = steps->first;
    // Has to stay ahead of the hash, the first step here that reads the file's contents.
    if (auto ok = caps::refuse_cloud_placeholder(steps->second.resolved); !ok) return Fail(caps::fmt_cap_error(ok.error()));
    // The hash is an input to the thumbnail step, so a file that cannot be hashed gets no
    // thumbnail. Hash and thumbnail are both read through the same open descriptor.
    auto hex = assets::asset_hash_file(steps->second.proc_path());
    if (!hex) return Fail(caps::fmt_cap_error(caps::CapError::io(hex.error().message())));
    auto thumb = assets::asset_make_thumb(steps->second.proc_path(), request_extension(req.rel), *hex, thumb_edge(req.maxEdge),
                                          ctx.blob_dir);
    if (!thumb) return Fail(caps::fmt_cap_error(caps::CapError::io(thumb.error().text)));
    // The plug-in gets only the last part of the relative path: "ab/cd.webp" is answered as
    // "cd.webp", and a name without a slash is returned whole.
    auto slash = thumb->thumbRel.rfind('/');
    return slash == std::string::npos ? thumb->thumbRel : thumb->thumbRel.substr(slash + 1);
  }, true));

  {
    // The definition shares ownership of this block, and the function gets it back as the untyped
    // `user`. The type made here and the cast inside the function must therefore agree.
    auto fctx = std::make_shared<HostFunctionContext>();
    fctx->context = c;
    // Two parameters, the bytes and the extension, and one result, the blob's id. The counts must
    // match the params and results used in the function below.
    plugins::abi::HostFunctionDef def{"novra_blob_put", 2, 1, nullptr, fctx};
    def.fn = [](plugins::abi::CurrentPlugin& plugin, void* user, std::span<const std::uint64_t> params,
                std::span<std::uint64_t> results) -> std::expected<void, PluginError> {
      auto* fc = static_cast<HostFunctionContext*>(user);
      auto bytes = plugin.read_bytes(params[0]);
      if (!bytes) return Fail(bytes.error());
      std::vector<std::uint8_t> data(bytes->begin(), bytes->end());
      auto ext = plugin.read_text(params[1]);
      if (!ext) return Fail(ext.error());
      std::string id;
      {
        // Covers the grant check and the write to the pool. The arguments are read before it and
        // the reply is made after it, so the lock is not held while plug-in memory is used.
        std::lock_guard lock(fc->lock);
        if (auto ok = require(fc->context, "blob:write"); !ok) return ok;
        auto put = caps::blob_pool_put(fc->context.blob_dir, data, *ext);
        if (!put) return Fail(caps::fmt_cap_error(put.error()));
        id = *put;
      }
      return reply(plugin, results, id);
    };
    out.push_back(std::move(def));
  }
}

}  // namespace novra::plugins::host
