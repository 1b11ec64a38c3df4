/*
 * Turns requests of the web interface into calls of the upload tasks and their results into JSON
 * replies. Each command body runs inside cloud_task, which finds the cloud context in the managed
 * state and turns exceptions into internal errors. Small files go up in one raw body; larger ones
 * are created first, then sent in chunks, and an interrupted one goes through the offset command
 * before more chunks. Create, chunk and offset share the upload sessions held by the context, so a
 * chunk for a URL without a session is refused.
 */
#include "src/cloud/upload_commands.hpp"

#include <exception>

#include <nlohmann/json.hpp>

#include "novra-core/text.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::app::cloud {

namespace {

// Used both for the table's body cap and in the command's own size check, so an oversized body
// gets the same message from either.
constexpr std::string_view kSmallUploadTooLarge = "a file over 6 MiB goes up as a resumable upload";
constexpr std::string_view kChunkSizeOutOfRange = "a chunk is 1 byte to 6 MiB";

// Header values of raw-body commands: visible ASCII and tab only, trimmed.
std::optional<std::string> header_arg(const CommandCall& c, std::string_view name) {
  // An absent header and one with a forbidden character both give nothing. A header of spaces only
  // gives an empty string, which is a value: the command then leaves it to the task to judge.
  auto v = c.request().header(name);
  if (!v) return std::nullopt;
  for (unsigned char ch : *v)
    if (ch != '\t' && (ch < 0x20 || ch > 0x7E)) return std::nullopt;
  return std::string(core::unicode_trim(*v));
}

// Borrows the bytes from the request, so the pointer must not outlive the call; null means the
// body did not come as raw bytes.
const std::vector<std::uint8_t>* raw_bytes(const CommandCall& c) {
  if (!c.request().is_raw()) return nullptr;
  return &std::get<shell::RawBody>(c.request().body).bytes;
}


CommandResult answer_json(const nlohmann::ordered_json& value) { return Reply::json_text(value.dump()); }

using Body = std::function<CommandResult(CommandCall&, CloudContext&)>;

CommandBody cloud_task(Body body) {
  return [body = std::move(body)](CommandCall& call) -> CommandResult {
    try {
      // Held as a shared pointer for the whole body, so the context stays alive even if the
      // managed state lets go of it.
      std::shared_ptr<CloudContext> cloud = call.app().state ? call.app().state->get<CloudContext>() : nullptr;
      if (!cloud) return novra::fail(core::api_error_internal("cloud task: no cloud context"));
      return body(call, *cloud);
    } catch (const std::exception& e) {
      return novra::fail(core::api_error_internal(std::string("cloud task: ") + e.what()));
    } catch (...) {
      return novra::fail(core::api_error_internal("cloud task: task failed"));
    }
  };
}

// Filled by position: company, bucket, chip, hash, size. The names and kinds must agree with
// resumable_specs, which declares them to the table.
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
      .body_cap = {kUploadPieceMax, kSmallUploadTooLarge},
      .body = cloud_task([](CommandCall& c, CloudContext& cloud) -> CommandResult {
        auto org = header_arg(c, "x-novra-org");
        if (!org) return novra::fail(core::api_error_invalid_argument("missing company id"));
        auto bucket = header_arg(c, "x-novra-bucket");
        if (!bucket) return novra::fail(core::api_error_invalid_argument("missing bucket"));
        // May stay empty here: whether a chip id is needed or forbidden depends on the bucket,
        // which the task checks.
        auto plugin = header_arg(c, "x-novra-plugin");
        const auto* bytes = raw_bytes(c);
        if (!bytes) return novra::fail(core::api_error_invalid_argument("file bytes must be sent as a raw body"));
        if (bytes->size() > kUploadPieceMax) return novra::fail(core::api_error_invalid_argument(kSmallUploadTooLarge));
        auto done = TRY(cloud_upload_small_task(cloud, std::move(*org), std::move(*bucket), std::move(plugin),
                                                std::string(bytes->begin(), bytes->end())));
        return answer_json({{"sha256", done.sha256}, {"size", done.size}, {"path", done.path}});
      })});

  table.add(CommandDef{.name = "cloud_upload_create",
                       .args = resumable_specs(),
                       .runs = Runs::async_blocking,
                       .body = cloud_task([](CommandCall& c, CloudContext& cloud) -> CommandResult {
                         auto done = TRY(cloud_upload_create_task(cloud, cloud.upload_sessions(), resumable_args(c)));
                         // The URL key is present even when the object is stored already and there
                         // is nothing to send; it is then null.
                         nlohmann::ordered_json out{{"path", done.path}, {"url", nullptr}};
                         if (done.url) out["url"] = *done.url;
                         return answer_json(out);
                       })});

  table.add(CommandDef{
      .name = "cloud_upload_chunk",
      .runs = Runs::async_blocking,
      .raw_body = true,
      .headers = {"x-novra-upload-url", "x-novra-upload-offset"},
      .body_cap = {kUploadPieceMax, kChunkSizeOutOfRange},
      .body = cloud_task([](CommandCall& c, CloudContext& cloud) -> CommandResult {
        auto url = header_arg(c, "x-novra-upload-url");
        if (!url) return novra::fail(core::api_error_invalid_argument("missing upload url"));
        auto offset_text = header_arg(c, "x-novra-upload-offset");
        auto offset = offset_text ? parse_upload_offset(*offset_text) : std::nullopt;
        if (!offset) return novra::fail(core::api_error_invalid_argument("missing upload offset"));
        const auto* bytes = raw_bytes(c);
        if (!bytes) return novra::fail(core::api_error_invalid_argument("chunk bytes must be sent as a raw body"));
        if (bytes->empty() || bytes->size() > kUploadPieceMax)
          return novra::fail(core::api_error_invalid_argument(kChunkSizeOutOfRange));
        std::string_view chunk(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        auto end = TRY(cloud_upload_chunk_task(cloud, cloud.upload_sessions(), *url, *offset, chunk));
        // The reply is the offset reached: a chunk of 5000 bytes at 0 answers 5000, which is where
        // the next one starts.
        return Reply::json_text(std::to_string(end));
      })});

  std::vector<ArgSpec> offset_specs = resumable_specs();
  // The same five arguments as create, plus the URL, because a restarted process needs them to
  // register the session again.
  offset_specs.push_back({"url", ArgKind::text});
  table.add(CommandDef{.name = "cloud_upload_offset",
                       .args = std::move(offset_specs),
                       .runs = Runs::async_blocking,
                       .body = cloud_task([](CommandCall& c, CloudContext& cloud) -> CommandResult {
                         const std::string& url = c.get<std::string>("url");
                         // Comes first so that a URL of another backend is refused before the task
                         // runs with it.
                         TRY(cloud_upload_offset_check(cloud, url));
                         auto offset = TRY(cloud_upload_offset_task(cloud, cloud.upload_sessions(), resumable_args(c), url));
                         return Reply::json_text(std::to_string(offset));
                       })});
}

}  // namespace novra::app::cloud
