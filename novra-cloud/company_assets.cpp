/*
 * Turns an image data URL into bytes, names an object path for it, uploads it and later obtains a
 * signed address for that path. parse_image_data_url comes first, since the upload relies on the
 * type it has checked; org_asset_path then fixes the name, and the upload returns that path for
 * the caller to keep. storage_sign_url takes such a path and asks the server for an address. Bad
 * input is reported as invalidArgument before any request is sent, and refusals by the server go
 * through storage_error_from_response.
 */
#include "novra-cloud/company_assets.hpp"

#include <fmt/format.h>

#include "novra-core/json_read.hpp"
#include "novra-core/text.hpp"
#include "novra-core/base64.hpp"
#include "novra-cloud/cloud_errors.hpp"
#include "novra-cloud/cloud_requests.hpp"
#include "novra-cloud/json_members.hpp"
#include "novra-cloud/uuid_forms.hpp"

namespace novra::cloud {

namespace {
core::ApiError invalid(std::string_view text) { return core::api_error_invalid_argument(text); }
constexpr std::string_view kBucket = "org-assets";
}  // namespace

std::optional<std::string_view> image_mime_ext(std::string_view mime) {
  if (mime == "image/png") return "png";
  if (mime == "image/jpeg" || mime == "image/jpg") return "jpg";
  if (mime == "image/webp") return "webp";
  return std::nullopt;
}

// For "data:image/PNG;base64,QUJD" the first 5 characters go, the comma splits off the header
// "image/PNG;base64", and dropping its last 7 characters leaves "image/PNG", lower-cased to
// "image/png". Any further parameter stays in the type, so "image/png;charset=x;base64" is refused
// as an unknown image type.
std::expected<ImageData, core::ApiError> parse_image_data_url(std::string_view data_url) {
  if (!data_url.starts_with("data:")) return std::unexpected(invalid("image must be a data URL"));
  std::string_view rest = data_url.substr(5);
  std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::unexpected(invalid("malformed data URL"));
  std::string_view header = rest.substr(0, comma);
  std::string_view payload = rest.substr(comma + 1);
  if (!header.ends_with(";base64")) return std::unexpected(invalid("image must be base64"));
  std::string mime = core::ascii_lower(header.substr(0, header.size() - 7));
  if (!image_mime_ext(mime)) return std::unexpected(invalid("use a PNG, JPEG or WebP image"));
  auto bytes = core::base64_decode(core::unicode_trim(payload));
  if (!bytes) return std::unexpected(invalid("image data is not valid base64"));
  // 5242880 bytes still pass and 5242881 do not; an image that decodes to nothing gets the same
  // message.
  if (bytes->empty() || bytes->size() > kAssetMaxBytes) return std::unexpected(invalid("image must be under 5 MB"));
  return ImageData{std::move(mime), std::move(*bytes)};
}

// The ids go into the path as written, not in a normalised form. Kind "logo" with t 1700000000 and
// ext "png" gives "<org_id>/logo/logo-1700000000.png". user_id is looked at for a photo alone, so
// other kinds accept any value there.
std::expected<std::string, core::ApiError> org_asset_path(std::string_view org_id, std::string_view kind,
                                                          std::string_view user_id, std::string_view ext,
                                                          std::uint64_t t) {
  if (!parse_uuid_any_form(org_id)) return std::unexpected(invalid("bad company id"));
  if (kind == "logo") return fmt::format("{}/logo/logo-{}.{}", org_id, t, ext);
  if (kind == "photo") {
    if (!parse_uuid_any_form(user_id)) return std::unexpected(invalid("bad user id"));
    return fmt::format("{}/people/{}/photo-{}.{}", org_id, user_id, t, ext);
  }
  if (kind == "letterhead_header") return fmt::format("{}/letterhead/header-{}.{}", org_id, t, ext);
  if (kind == "letterhead_footer") return fmt::format("{}/letterhead/footer-{}.{}", org_id, t, ext);
  if (kind == "letterhead_page") return fmt::format("{}/letterhead/page-{}.{}", org_id, t, ext);
  return std::unexpected(invalid("asset kind must be logo, photo or a letterhead part"));
}

// Accepts a UUID followed by one to eight segments of 1 to 128 characters from a small ASCII set.
// "<uuid>/logo/logo-5.png" passes with two segments. A double or trailing slash leaves an empty
// segment and fails, and the ban on a leading dot rules out "." and "..".
bool asset_path_is_valid(std::string_view path) {
  std::size_t slash = path.find('/');
  if (slash == std::string_view::npos || !parse_uuid_any_form(path.substr(0, slash))) return false;
  std::string_view rest = path.substr(slash + 1);
  std::size_t segments = 0;
  for (;;) {
    std::size_t next = rest.find('/');
    // Without another slash next is npos, and substr then takes all that is left as the last
    // segment.
    std::string_view seg = rest.substr(0, next);
    if (seg.empty() || seg.size() > 128 || seg.front() == '.') return false;
    for (char c : seg) {
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-';
      if (!ok) return false;
    }
    if (++segments > 8) return false;
    if (next == std::string_view::npos) return true;
    rest = rest.substr(next + 1);
  }
}

std::expected<std::string, core::ApiError> cloud_org_asset_upload(CloudContext& cloud, std::string_view org_id,
                                                                  std::string_view kind, const ImageData& image) {
  std::string user_id = TRY(cloud.current_user_id());
  std::uint64_t t = cloud.now();
  // The extension is dereferenced unchecked, so image.mime must be one that image_mime_ext knows,
  // as parse_image_data_url guarantees. The path is fixed before the first send, so a repeat after
  // a 401 writes the same object.
  std::string path = TRY(org_asset_path(org_id, kind, user_id, *image_mime_ext(image.mime), t));
  CloudEndpoint endpoint = cloud.endpoint();
  HttpClient client = TRY(cloud.agent_client());
  std::string url = fmt::format("{}/storage/v1/object/{}/{}", endpoint.base_url, kBucket, path);
  auto build = [&](const std::string& token) {
    HttpRequest r = cloud_request("POST", url, endpoint, token);
    r.headers.emplace_back("content-type", image.mime);
    r.headers.emplace_back("x-upsert", "true");
    // Copied, not moved, because a 401 makes build run again and the second request needs the
    // bytes too.
    r.body = image.bytes;
    return r;
  };
  CloudReply reply = cloud_read_response(TRY(cloud_send_authorized(cloud, client, build, "upload")));
  if (reply.status >= 200 && reply.status <= 299) return path;
  return std::unexpected(storage_error_from_response(reply.status, reply.body));
}

std::expected<std::string, core::ApiError> storage_sign_url(CloudContext& cloud, std::string_view path) {
  CloudEndpoint endpoint = cloud.endpoint();
  HttpClient client = TRY(cloud.agent_client());
  // The token as it is: a refused one is reported, not refreshed.
  std::string token = TRY(cloud_access_token(cloud));
  HttpRequest request =
      cloud_request("POST", fmt::format("{}/storage/v1/object/sign/{}/{}", endpoint.base_url, kBucket, path), endpoint,
                    token);
  set_json_body(request, R"({"expiresIn":3600})");
  CloudReply reply = cloud_read_response(TRY(cloud_send(client, request, "signed url")));
  if (reply.status < 200 || reply.status > 299)
    return std::unexpected(storage_error_from_response(reply.status, reply.body));
  auto doc = core::json::parse(std::move(reply.body));
  if (!doc) return std::unexpected(core::api_error_internal(fmt::format("cloud: sign json: {}", doc.error().text())));
  // Both spellings of the member are accepted, "signedURL" first. If the first is present but not
  // a string, the second is not tried.
  auto chosen = json_member(*doc, "signedURL");
  if (!chosen) chosen = json_member(*doc, "signedUrl");
  if (!chosen || !chosen->is_string()) return std::unexpected(api_error_internal_msg("cloud: no signed URL returned"));
  // The returned value is joined on without a slash, so it has to begin with one: "/object/sign/x"
  // becomes "<base>/storage/v1/object/sign/x".
  return fmt::format("{}/storage/v1{}", endpoint.base_url, chosen->as_string());
}

}  // namespace novra::cloud
