#include "src/cloud/upload_commands.hpp"

#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "novra-core/text.hpp"
#include "novra-core/try.hpp"
#include "src/cloud/cloud_errors.hpp"
#include "src/cloud/cloud_requests.hpp"
#include "src/cloud/flow_files.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "platform/sha256.hpp"

namespace novra::app::cloud {

namespace {

std::unexpected<core::ApiError> invalid(std::string_view message) {
  return std::unexpected(core::api_error_invalid_argument(message));
}

}  // namespace

std::expected<UploadTarget, core::ApiError> upload_object_path(CloudContext& cloud, std::string_view company_id,
                                                               std::string_view bucket,
                                                               std::optional<std::string_view> chip_id,
                                                               std::string_view sha256, std::uint64_t size) {
  std::optional<std::string> chip;
  if (chip_id) {
    std::string_view trimmed = core::unicode_trim(*chip_id);
    if (!trimmed.empty()) chip = std::string(trimmed);
  }
  std::uint64_t cap = 0;
  if (bucket == "plugin-files")
    cap = kPluginFilesCap;
  else if (bucket == "flow-files")
    cap = kFlowFilesCap;
  else
    return invalid("cloud: not an upload bucket");
  if (bucket == "plugin-files" && !chip) return invalid("missing chip id");
  if (bucket == "flow-files" && chip) return invalid("flow files take no chip id");
  if (size == 0) return invalid("empty upload body");
  if (size > cap) return invalid(fmt::format("file too large: {} bytes (cap {})", size, cap));
  std::string user = TRY(cloud.current_user_id());
  std::string path =
      TRY(storage_object_path(company_id, chip ? std::optional<std::string_view>(*chip) : std::nullopt, user, sha256));
  return UploadTarget{std::move(chip), std::string(bucket), cap, std::move(path)};
}

void UploadSessions::register_upload(const std::string& url, std::string bucket, std::string path,
                                     std::string expected_sha256, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  auto now = clock_();
  std::erase_if(sessions_, [&](const auto& entry) { return now - entry.second.created >= kUploadSessionLifetime; });
  if (auto it = sessions_.find(url); it != sessions_.end() && it->second.path == path && it->second.size == size)
    return;
  sessions_.insert_or_assign(
      url, UploadSession{std::move(bucket), std::move(path), std::move(expected_sha256), size, UploadHash(), now});
}

bool UploadSessions::contains(const std::string& url) const {
  std::lock_guard lock(mutex_);
  return sessions_.contains(url);
}

void UploadSessions::remove(const std::string& url) {
  std::lock_guard lock(mutex_);
  sessions_.erase(url);
}

std::optional<UploadSessions::Target> UploadSessions::find(const std::string& url) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(url);
  if (it == sessions_.end()) return std::nullopt;
  const UploadSession& s = it->second;
  return Target{s.bucket, s.path, s.expected_sha256, s.size};
}

std::optional<UploadSessions::Fed> UploadSessions::feed(const std::string& url, std::uint64_t offset,
                                                        std::string_view chunk, std::uint64_t end) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(url);
  if (it == sessions_.end()) return std::nullopt;
  UploadSession& s = it->second;
  upload_hash_feed(s.hash, offset, chunk, end);
  if (end < s.size) return Fed{};
  HashVerdict verdict = upload_hash_check(s.hash, s.size, s.expected_sha256);
  sessions_.erase(it);
  return Fed{verdict};
}

UploadSessions& upload_sessions() {
  static UploadSessions sessions;
  return sessions;
}

std::expected<SmallUploadAnswer, core::ApiError> cloud_upload_small_task(CloudContext& cloud, std::string org_id,
                                                                         std::string bucket,
                                                                         std::optional<std::string> plugin_id,
                                                                         std::string bytes) {
  std::string hash = platform::sha256_hex(bytes);
  std::uint64_t size = bytes.size();
  UploadTarget target = TRY(upload_object_path(
      cloud, org_id, bucket, plugin_id ? std::optional<std::string_view>(*plugin_id) : std::nullopt, hash, size));
  TRY(storage_upload_bytes(cloud, target.bucket, target.path, std::move(bytes)));
  return SmallUploadAnswer{std::move(hash), size, std::move(target.path)};
}

namespace {

std::optional<std::string_view> plugin_of(const ResumableArgs& args) {
  return args.plugin_id ? std::optional<std::string_view>(*args.plugin_id) : std::nullopt;
}

}  // namespace

std::expected<CreateUploadAnswer, core::ApiError> cloud_upload_create_task(CloudContext& cloud,
                                                                           UploadSessions& sessions,
                                                                           const ResumableArgs& args) {
  UploadTarget target = TRY(upload_object_path(cloud, args.org_id, args.bucket, plugin_of(args), args.sha256, args.size));
  std::optional<std::string> url = TRY(tus_create(cloud, target.bucket, target.path, args.size));
  if (url) sessions.register_upload(*url, target.bucket, target.path, core::ascii_lower(args.sha256), args.size);
  return CreateUploadAnswer{std::move(target.path), std::move(url)};
}

std::expected<std::uint64_t, core::ApiError> cloud_upload_chunk_task(CloudContext& cloud, UploadSessions& sessions,
                                                                     const std::string& url, std::uint64_t offset,
                                                                     std::string_view chunk) {
  auto target = sessions.find(url);
  if (!target)
    return std::unexpected(storage_error_from_response(
        409, compact_json(nlohmann::json{{"message", "the upload must be resumed first"}})));
  if (offset > target->size || chunk.size() > target->size - offset)
    return invalid("chunk runs past the end of the file");
  std::uint64_t end = TRY(tus_patch(cloud, url, offset, chunk));
  auto fed = sessions.feed(url, offset, chunk, end);
  if (fed) {
    if (fed->verdict) TRY(upload_verify(cloud, target->bucket, target->path, target->expected_sha256, *fed->verdict));
  } else if (end >= target->size) {
    // Another call finished the upload, or the session expired meanwhile.
    TRY(upload_verify(cloud, target->bucket, target->path, target->expected_sha256, HashVerdict::unknown));
  }
  return end;
}

std::expected<void, core::ApiError> cloud_upload_offset_check(CloudContext& cloud, std::string_view url) {
  std::string prefix = cloud.endpoint().base_url + "/storage/v1/upload/resumable/";
  auto refuse = [] { return invalid("cloud: not an upload of this project"); };
  if (!url.starts_with(prefix)) return refuse();
  std::string_view id = url.substr(prefix.size());
  if (id.empty() || id.size() > 1024) return refuse();
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '=' || c == '.';
    if (!ok) return refuse();
  }
  return {};
}

std::expected<std::uint64_t, core::ApiError> cloud_upload_offset_task(CloudContext& cloud, UploadSessions& sessions,
                                                                      const ResumableArgs& args,
                                                                      const std::string& url) {
  UploadTarget target = TRY(upload_object_path(cloud, args.org_id, args.bucket, plugin_of(args), args.sha256, args.size));
  std::uint64_t offset = TRY(tus_offset(cloud, url));
  std::string expected = core::ascii_lower(args.sha256);
  if (offset < args.size) {
    sessions.register_upload(url, target.bucket, target.path, std::move(expected), args.size);
    return offset;
  }
  sessions.remove(url);
  TRY(upload_verify(cloud, target.bucket, target.path, expected, HashVerdict::unknown));
  return offset;
}

namespace {

// Header values of raw-body commands: visible ASCII and tab only, trimmed.
std::optional<std::string> header_arg(const CommandCall& c, std::string_view name) {
  auto v = c.request().header(name);
  if (!v) return std::nullopt;
  for (unsigned char ch : *v)
    if (ch != '\t' && (ch < 0x20 || ch > 0x7E)) return std::nullopt;
  return std::string(core::unicode_trim(*v));
}

const std::vector<std::uint8_t>* raw_bytes(const CommandCall& c) {
  if (!c.request().is_raw()) return nullptr;
  return &std::get<shell::RawBody>(c.request().body).bytes;
}

CommandResult fail(core::ApiError e) { return std::unexpected(Failure(std::move(e))); }

CommandResult answer_json(const nlohmann::ordered_json& value) { return Reply::json_text(value.dump()); }

using Body = std::function<CommandResult(CommandCall&, CloudContext&)>;

CommandBody cloud_task(Body body) {
  return [body = std::move(body)](CommandCall& call) -> CommandResult {
    try {
      std::shared_ptr<CloudContext> cloud = call.app().state ? call.app().state->get<CloudContext>() : nullptr;
      if (!cloud) return fail(core::api_error_internal("cloud task: no cloud context"));
      return body(call, *cloud);
    } catch (const std::exception& e) {
      return fail(core::api_error_internal(std::string("cloud task: ") + e.what()));
    } catch (...) {
      return fail(core::api_error_internal("cloud task: task failed"));
    }
  };
}

ResumableArgs resumable_args(const CommandCall& c) {
  return ResumableArgs{c.get<std::string>("orgId"), c.get<std::string>("bucket"), c.opt<std::string>("pluginId"),
                       c.get<std::string>("sha256"), c.get<std::uint64_t>("size")};
}

std::vector<ArgSpec> resumable_specs() {
  return {{"orgId", ArgKind::text},
          {"bucket", ArgKind::text},
          {"pluginId", ArgKind::text, true},
          {"sha256", ArgKind::text},
          {"size", ArgKind::number}};
}

}  // namespace

void register_cloud_upload_commands(CommandTable& table) {
  table.add(CommandDef{
      .name = "cloud_upload_small",
      .runs = Runs::async_blocking,
      .raw_body = true,
      .headers = {"x-novra-org", "x-novra-bucket", "x-novra-plugin"},
      .body = cloud_task([](CommandCall& c, CloudContext& cloud) -> CommandResult {
        auto org = header_arg(c, "x-novra-org");
        if (!org) return fail(invalid("missing company id").error());
        auto bucket = header_arg(c, "x-novra-bucket");
        if (!bucket) return fail(invalid("missing bucket").error());
        auto plugin = header_arg(c, "x-novra-plugin");
        const auto* bytes = raw_bytes(c);
        if (!bytes) return fail(invalid("file bytes must be sent as a raw body").error());
        if (bytes->size() > kUploadPieceMax)
          return fail(invalid("a file over 6 MiB goes up as a resumable upload").error());
        auto done = cloud_upload_small_task(cloud, std::move(*org), std::move(*bucket), std::move(plugin),
                                            std::string(bytes->begin(), bytes->end()));
        if (!done) return fail(std::move(done).error());
        return answer_json({{"sha256", done->sha256}, {"size", done->size}, {"path", done->path}});
      })});

  table.add(CommandDef{.name = "cloud_upload_create",
                       .args = resumable_specs(),
                       .runs = Runs::async_blocking,
                       .body = cloud_task([](CommandCall& c, CloudContext& cloud) -> CommandResult {
                         auto done = cloud_upload_create_task(cloud, upload_sessions(), resumable_args(c));
                         if (!done) return fail(std::move(done).error());
                         nlohmann::ordered_json out{{"path", done->path}, {"url", nullptr}};
                         if (done->url) out["url"] = *done->url;
                         return answer_json(out);
                       })});

  table.add(CommandDef{
      .name = "cloud_upload_chunk",
      .runs = Runs::async_blocking,
      .raw_body = true,
      .headers = {"x-novra-upload-url", "x-novra-upload-offset"},
      .body = cloud_task([](CommandCall& c, CloudContext& cloud) -> CommandResult {
        auto url = header_arg(c, "x-novra-upload-url");
        if (!url) return fail(invalid("missing upload url").error());
        auto offset_text = header_arg(c, "x-novra-upload-offset");
        auto offset = offset_text ? parse_upload_offset(*offset_text) : std::nullopt;
        if (!offset) return fail(invalid("missing upload offset").error());
        const auto* bytes = raw_bytes(c);
        if (!bytes) return fail(invalid("chunk bytes must be sent as a raw body").error());
        if (bytes->empty() || bytes->size() > kUploadPieceMax) return fail(invalid("a chunk is 1 byte to 6 MiB").error());
        std::string_view chunk(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        auto end = cloud_upload_chunk_task(cloud, upload_sessions(), *url, *offset, chunk);
        if (!end) return fail(std::move(end).error());
        return Reply::json_text(std::to_string(*end));
      })});

  std::vector<ArgSpec> offset_specs = resumable_specs();
  offset_specs.push_back({"url", ArgKind::text});
  table.add(CommandDef{.name = "cloud_upload_offset",
                       .args = std::move(offset_specs),
                       .runs = Runs::async_blocking,
                       .body = cloud_task([](CommandCall& c, CloudContext& cloud) -> CommandResult {
                         const std::string& url = c.get<std::string>("url");
                         if (auto ok = cloud_upload_offset_check(cloud, url); !ok) return fail(ok.error());
                         auto offset = cloud_upload_offset_task(cloud, upload_sessions(), resumable_args(c), url);
                         if (!offset) return fail(std::move(offset).error());
                         return Reply::json_text(std::to_string(*offset));
                       })});
}

}  // namespace novra::app::cloud
