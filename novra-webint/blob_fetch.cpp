#include "novra-webint/blob_fetch.hpp"

#include <fmt/format.h>

#include "novra-assets/pool.hpp"
#include "novra-caps/blob_extension.hpp"
#include "novra-core/try.hpp"
#include "novra-core/text.hpp"
#include "novra-webint/http_auth.hpp"

namespace novra::webint {
namespace {

core::ApiError blob_write_error(std::string_view message) {
  return core::api_error_internal(fmt::format("blob write: io: {}", message));
}

std::optional<std::string_view> content_type(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers)
    if (core::ascii_lower(name) == "content-type") return std::string_view(value);
  return std::nullopt;
}

}  // namespace

std::expected<std::string, core::ApiError> http_fetch_to_blob_run(const WebEnv& env, const HostCheck& allow_host,
                                                                  const std::filesystem::path& pool,
                                                                  std::string_view plugin_id, const WebUrl& url,
                                                                  const std::optional<HttpAuth>& auth) {
  auto client = TRY(env.client());
  OutgoingRequest out;
  out.url = url;
  if (auth) {
    auto value = TRY(http_auth_header(*env.credentials, *env.tokens, plugin_id, *auth));
    out.credential.emplace(auth->header.value_or(std::string(kDefaultAuthHeader)), std::move(value));
  }

  std::optional<std::string> ext = novra::caps::blob_ext_from_url_path(url.path);
  std::optional<assets::PoolStreamWriter> writer;
  BodySink sink;
  sink.head = [&](long status, const HttpHeaders& headers) -> std::expected<void, core::ApiError> {
    if (status >= 400 && status <= 599)
      return std::unexpected(core::api_error_internal(fmt::format("http send: HTTP status {} for {}", status, url.text)));
    if (!ext) ext = novra::caps::blob_ext_from_content_type(content_type(headers));
    auto opened = assets::PoolStreamWriter::open(pool, assets::kPoolDownloadCap);
    if (!opened) return std::unexpected(blob_write_error(opened.error().text));
    writer.emplace(std::move(*opened));
    return {};
  };
  sink.chunk = [&](std::string_view bytes) -> std::expected<void, core::ApiError> {
    auto put = writer->append({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!put) return std::unexpected(blob_write_error(put.error().text));
    return {};
  };
  // The body is read by the pool's writer: a body that breaks off is its failed read.
  sink.broken = [](std::string_view error) { return blob_write_error(fmt::format("pool_write_stream: read: {}", error)); };
  auto reply = TRY(send_following(client, allow_host, std::move(out), sink));
  if (!writer) return std::unexpected(core::api_error_internal("http send: no response"));
  auto stored = writer->commit(*ext);
  if (!stored) return std::unexpected(blob_write_error(stored.error().text));
  return fmt::format("{}.{}", stored->hash, *ext);
}

}  // namespace novra::webint
