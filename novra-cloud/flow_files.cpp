/*
 * Checks, fetches and sweeps the objects of the bucket "flow-files". The two check functions turn
 * a caller's text into canonical paths, and the fetch and the sweep task put those paths into
 * their requests without parsing them again, so the checks have to run first. The fetch walks a
 * short list of URLs, the thumbnail before the original, and hashes only the original.
 */
#include "novra-cloud/flow_files.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-cloud/cloud_errors.hpp"
#include "novra-cloud/file_names.hpp"
#include "novra-cloud/storage.hpp"
#include "platform/sha256.hpp"

namespace novra::cloud {

namespace json = core::json;

json::Result<ImageTransform> read_image_transform(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"width"};
  auto r = TRY(json::Record::open(v, "ImageTransform", kFields));
  return ImageTransform{TRY(r.required<std::uint32_t>("width"))};
}

// A requested 10 becomes 64, 4000 becomes 2500, and 800 stays as it is.
std::uint32_t thumbnail_width(std::uint32_t requested) { return std::clamp<std::uint32_t>(requested, 64, 2500); }

std::expected<FlowFileRequest, core::ApiError> cloud_flow_file_download_check(std::string_view org_id,
                                                                              std::string_view path,
                                                                              std::string_view sha256,
                                                                              std::optional<ImageTransform> transform) {
  CompanyFilePath parsed = TRY(parse_company_file_path(org_id, std::nullopt, path));
  // Only the caller's digest is trimmed and lower-cased; the hash taken from the path is compared
  // as the parser returned it.
  if (core::ascii_lower(core::unicode_trim(sha256)) != parsed.hash)
    return std::unexpected(core::api_error_invalid_argument("file path does not match its hash"));
  // Empties `parsed`, so it has to follow the comparison above.
  FlowFileRequest r{std::move(parsed.path), std::move(parsed.hash), std::nullopt};
  if (transform) r.width = transform->width;
  return r;
}

std::expected<std::string, core::ApiError> cloud_flow_file_fetch(CloudContext& cloud, const FlowFileRequest& request) {
  CloudEndpoint endpoint = cloud.endpoint();
  HttpClient client = TRY(cloud.transfer_client());
  struct Candidate {
    std::string url;
    bool thumbnail;
  };
  std::vector<Candidate> candidates;
  if (request.width)
    candidates.push_back({fmt::format("{}/storage/v1/render/image/authenticated/flow-files/{}?width={}&resize=contain",
                                      endpoint.base_url, request.object_path, thumbnail_width(*request.width)),
                          true});
  // Pushed whatever the width, so the loop below runs at least once and `last` is set if it ends
  // without returning.
  candidates.push_back(
      {fmt::format("{}/storage/v1/object/authenticated/flow-files/{}", endpoint.base_url, request.object_path), false});

  std::optional<core::ApiError> last;
  for (const Candidate& c : candidates) {
    StorageGetOutcome got = storage_download_object(cloud, client, c.url, endpoint.publishable_key);
    // An ApiError ends the fetch even on the thumbnail; only a refusal by the storage leads on to
    // the next candidate.
    if (auto* failed = std::get_if<core::ApiError>(&got)) return std::unexpected(std::move(*failed));
    if (auto* refused = std::get_if<StorageRefused>(&got)) {
      if (c.thumbnail)
        cloud.warn("cloud.files", fmt::format("thumbnail render refused ({}); fetching the original", refused->status));
      last = storage_error_from_response(refused->status, refused->body);
      continue;
    }
    std::string& bytes = std::get<StorageBytes>(got).bytes;
    // A resized picture has other bytes than the stored object, so request.hash cannot prove it.
    if (c.thumbnail) return std::move(bytes);
    // The stored object stays where it is; only the answer is refused.
    if (platform::sha256_hex(bytes) != request.hash)
      return std::unexpected(core::api_error_invalid_argument("the stored file does not match its hash - refusing it"));
    return std::move(bytes);
  }
  // Holds the original's refusal, which overwrote the thumbnail's: a 400 for the render and then a
  // 404 for the object report the 404.
  return std::unexpected(std::move(*last));
}

std::expected<std::vector<std::string>, core::ApiError> cloud_flow_file_sweep_check(
    std::string_view org_id, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  // Of 250 paths the last 150 are dropped without an error and not even parsed.
  std::size_t taken = std::min(paths.size(), kFlowSweepMax);
  for (std::size_t i = 0; i < taken; ++i) out.push_back(TRY(parse_company_file_path(org_id, std::nullopt, paths[i])).path);
  return out;
}

std::expected<std::uint64_t, core::ApiError> cloud_flow_file_sweep_task(CloudContext& cloud,
                                                                        const std::vector<std::string>& paths) {
  HttpClient client = TRY(cloud.agent_client());
  return storage_delete_objects(cloud, client, "flow-files", paths);
}

}  // namespace novra::cloud
