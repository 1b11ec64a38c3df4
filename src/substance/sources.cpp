/*
 * Turns the target named by a command into a package path on disk plus the cook-cache entry that
 * belongs to it. An asset target is resolved through the vault, while a team-server target needs
 * the capability and a session before its version is looked up. Describing a target builds on the
 * same resolution and then asks the renderer. The entry names are derived only from paths, names
 * and versions, so changing how they are built means that entries stored earlier are no longer
 * found.
 */
#include "src/substance/sources.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "src/app/app_state.hpp"
#include "src/app/chip_gate.hpp"
#include "src/plugins/notify.hpp"
#include "src/substance/cook_cache.hpp"
#include "src/substance/describe.hpp"
#include "src/substance/server_source.hpp"
#include "src/substance/substance_state.hpp"
#include "src/vault/asset_file.hpp"

namespace novra::app::substance {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCapability = "substance";

// The XOR comes before the multiply, which is what makes this the 1a variant. Reading the bytes as
// unsigned char keeps values above 127 from being sign-extended, and the product wraps modulo
// 2^32.
std::uint32_t fnv1a32(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace

// A handle without a state container and a container without an AppState give the same error.
// Otherwise team_server_session decides.
std::expected<ServerSession, core::ApiError> sbs_server_session(AppHandle& app) {
  auto state = app.state ? app.state->get<AppState>() : nullptr;
  if (!state) {
    core::ApiError e = core::api_error_invalid_state("not signed in to a team server");
    e.retryable = true;
    return std::unexpected(std::move(e));
  }
  return plugins::team_server_session(*state);
}

std::expected<void, core::ApiError> sbs_target_gate(AppHandle& app, std::string_view plugin_id,
                                                    const SbsTarget& target) {
  // The capability is checked first, so a chip without it gets that error whether or not anyone is
  // signed in.
  if (auto gate = chip_gate(app, plugin_id, kCapability); !gate) return gate;
  if (std::holds_alternative<SbsServerTarget>(target)) {
    // The session is fetched only to see that there is one, and is then dropped.
    // sbs_source_resolve fetches its own.
    auto session = sbs_server_session(app);
    if (!session) return std::unexpected(session.error());
  }
  return {};
}

// The hash covers the path and not the content, so a package replaced in place keeps its entry and
// a moved one gets another. The hash is padded with zeros: 0x1a2b gives "local-00001a2b".
std::string sbs_local_entry_name(const fs::path& sbsar) {
  return fmt::format("local-{:08x}", fnv1a32(core::utf8_lossy(sbsar.native())));
}

// The limit n counts code points. Each one gives exactly one ASCII byte, so the result is also at
// most n bytes long.
std::string safe_name_chars(std::string_view text, std::size_t n) {
  std::string out;
  const std::u32string chars = core::utf8_decode_lossy(text);
  for (std::size_t i = 0; i < chars.size() && i < n; ++i) {
    const char32_t c = chars[i];
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    out.push_back(keep ? static_cast<char>(c) : '-');
  }
  return out;
}

// "a" and "x" at version 3 give "a-x-v3". The collections "a b" and "a-b" both sanitise to "a-b",
// so the first also carries the hash of "a b/x" to keep the two entries apart. A name cut at 200
// characters counts as changed too.
std::string sbs_server_entry_name(std::string_view coll, std::string_view file_id, std::int64_t version) {
  const std::string c = safe_name_chars(coll, 200);
  const std::string f = safe_name_chars(file_id, 200);
  if (c == coll && f == file_id) return fmt::format("{}-{}-v{}", c, f, version);
  const std::string raw = std::string(coll) + "/" + std::string(file_id);
  return fmt::format("{}-{}-{:08x}-v{}", c, f, fnv1a32(raw), version);
}

bool sbs_has_sbsar_extension(const fs::path& p) {
  const std::string name = p.filename().string();
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file and not an extension, so a file named just ".sbsar" does not
  // match. Only the last dot counts, so "Oak.sbsar.zip" does not match either.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  return ext.size() == 5 && core::ascii_lower(ext) == "sbsar";
}

// Directory order is unspecified, so with several packages in the folder any of them may be
// returned. A folder that is missing or can't be read gives nullopt, the same answer as one
// without a package.
std::optional<fs::path> sbs_find_sbsar(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    struct stat st {};
    const fs::path p = it->path();
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && sbs_has_sbsar_extension(p)) return p;
  }
  return std::nullopt;
}

std::expected<fs::path, core::ApiError> resolve_asset_sbsar(AppHandle& app, std::string_view plugin_id,
                                                            std::string_view asset_id) {
  auto path = vault::vault_resolve_asset_file(app, plugin_id, asset_id);
  if (!path) return std::unexpected(path.error());
  // Only the name is tested here; the file's content is not read.
  if (!sbs_has_sbsar_extension(*path))
    return std::unexpected(core::api_error_invalid_argument("asset " + std::string(asset_id) + " is not a .sbsar"));
  return *path;
}

std::expected<SbsLocalSource, core::ApiError> sbs_source_resolve(AppHandle& app, std::string_view plugin_id,
                                                                 const SbsTarget& target) {
  if (const auto* asset = std::get_if<SbsAssetTarget>(&target)) {
    auto path = resolve_asset_sbsar(app, plugin_id, asset->assetId);
    if (!path) return std::unexpected(path.error());
    // The entry's path is only worked out here; the folder itself is not created.
    auto cache = sbs_cache_dir();
    if (!cache) return std::unexpected(cache.error());
    return SbsLocalSource{.sbsarPath = *path, .cacheEntry = *cache / sbs_local_entry_name(*path), .fromCache = false};
  }
  // Whatever is not an asset must be a team-server target at this point. std::get throws if the
  // variant ever holds another kind.
  const auto& server = std::get<SbsServerTarget>(target);
  // The gate is run here as well, so a team-server target is refused even when the caller did not
  // go through sbs_target_gate.
  if (auto gate = chip_gate(app, plugin_id, kCapability); !gate) return std::unexpected(gate.error());
  auto session = sbs_server_session(app);
  if (!session) return std::unexpected(session.error());
  return sbs_server_versions(*session, std::string(plugin_id), server.coll, server.fileId, server.version);
}

std::expected<SharedDescription, core::ApiError> sbs_describe_target(AppHandle& app, std::string_view plugin_id,
                                                                    const SbsTarget& target) {
  auto source = sbs_source_resolve(app, plugin_id, target);
  if (!source) return std::unexpected(source.error());
  // Without a state container the description store lives for this call only, so the next call
  // starts with an empty one.
  auto state = app.state ? app.state->get_or_manage<SubstanceState>() : std::make_shared<SubstanceState>();
  return sbsrender_describe(state->descriptions, source->sbsarPath);
}

}  // namespace novra::app::substance
