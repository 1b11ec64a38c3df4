/*
 * Turns the arguments of an installation into one download address plus the credential that goes
 * with it. The shape of the request is checked first, then the id and version, and only then is an
 * address put together, so a refused request yields an error and no partial source.
 */
#include "novra-plugins/install_source.hpp"

#include <fmt/format.h>

#include "novra-core/ids.hpp"
#include "novra-core/name_rules.hpp"
#include "novra-core/percent_coding.hpp"
#include "novra-core/text.hpp"

namespace novra::plugins {

namespace {

core::ApiError invalid(std::string text) { return core::api_error_invalid_argument(text); }

}  // namespace

std::expected<InstallSource, core::ApiError> install_source(const InstallArgs& args,
                                                            const std::vector<std::string>& team_servers,
                                                            std::string_view cloud_base_url) {
  InstallSource source;
  // A download path selects the cloud even when a server address and token are present too.
  if (!args.downloadPath) {
    if (!args.serverUrl || !args.token)
      return std::unexpected(invalid("install_plugin needs a studio server session or a cloud download path"));
  } else {
    if (!args.signature || core::unicode_trim(*args.signature).empty())
      return std::unexpected(invalid("a cloud chip must carry its signature"));
    const std::string expected = args.id + "/" + args.version + ".chip";
    // The path is compared, not used: id "clock" with version "1.2.0" must come with
    // "clock/1.2.0.chip", and the address is rebuilt from the two names.
    if (*args.downloadPath != expected) return std::unexpected(invalid("cloud chip path must be " + expected));
  }
  // Both name folders on disk and segments of the download address.
  if (!core::valid_name_segment(args.id)) return std::unexpected(invalid("invalid chip id '" + args.id + "'"));
  if (!core::valid_name_segment(args.version))
    return std::unexpected(invalid("invalid chip version '" + args.version + "'"));
  const std::string id = core::percent_encode(args.id);
  const std::string version = core::percent_encode(args.version);

  if (args.downloadPath) {
    source.kind = InstallSource::Kind::cloud;
    source.url = std::string(cloud_base_url) + std::string(kCloudChipFilesPath) + id + "/" + version + ".chip";
    source.signature = *args.signature;
    return source;
  }
  const std::string server = core::trim_trailing_slashes(*args.serverUrl);
  bool configured = false;
  // The comparison is exact after trimming, so a listed server with a trailing slash would not
  // match. An empty entry matches nothing, not even an empty serverUrl.
  for (const auto& s : team_servers) configured = configured || (!s.empty() && s == server);
  if (!configured)
    return std::unexpected(invalid("install_plugin: " + server + " is not the configured team server"));
  source.kind = InstallSource::Kind::team_server;
  source.url = server + "/v1/plugins/" + id + "/download/" + version;
  source.token = *args.token;
  return source;
}

}  // namespace novra::plugins
