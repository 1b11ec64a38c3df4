#include "src/cloud/cloud_commands.hpp"

#include <exception>

#include "src/app/app_state.hpp"
#include "novra-cloud/chip_blobs.hpp"
#include "novra-cloud/cloud_requests.hpp"
#include "novra-cloud/company_assets.hpp"
#include "novra-cloud/flow_files.hpp"
#include "novra-cloud/mfa.hpp"
#include "novra-cloud/plugin_file_objects.hpp"
#include "novra-cloud/plugin_file_upload.hpp"
#include "novra-cloud/rpc_call.hpp"
#include "novra-cloud/sign_in.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/app/engine_event.hpp"

namespace novra::app::cloud {

std::shared_ptr<CloudContext> make_app_cloud_context(AppHandle& app, platform::CredentialStore& credentials,
                                                     CloudHooks hooks) {
  AppHandle* handle = &app;
  hooks.settings = [handle] {
    CloudEndpointSettings s;
    if (!handle->state) return s;
    auto state = handle->state->get<AppState>();
    if (!state) return s;
    std::lock_guard lock(state->shared->settings.mutex);
    s.cloudUrl = state->shared->settings.value.settings.cloudUrl;
    s.cloudPublishableKey = state->shared->settings.value.settings.cloudPublishableKey;
    return s;
  };
  hooks.session_changed = [handle](const CloudSessionInfo& info) {
    if (handle->events) emit_engine_event(*handle->events, event::CloudSessionChanged{info});
  };
  return std::make_shared<CloudContext>(credentials, std::move(hooks));
}

namespace {

template <typename T>
CommandResult answer(std::expected<T, core::ApiError> result) {
  if (!result) return std::unexpected(Failure(result.error()));
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    core::json::Writer w(core::json::Style::Compact);
    w.free_value(*result);
    auto text = std::move(w).finish();
    if (!text) return std::unexpected(Failure::message(text.error().text));
    return Reply::json_text(std::move(*text));
  } else {
    return reply_json(*result);
  }
}

// A body that throws (a task that cannot finish) answers "cloud task: ...".
CommandBody cloud_body(std::function<CommandResult(CommandCall&, CloudContext&)> body) {
  return [body = std::move(body)](CommandCall& call) -> CommandResult {
    try {
      std::shared_ptr<CloudContext> cloud = call.app().state ? call.app().state->get<CloudContext>() : nullptr;
      if (!cloud) return std::unexpected(Failure(core::api_error_internal("cloud task: no cloud context")));
      return body(call, *cloud);
    } catch (const std::exception& e) {
      return std::unexpected(Failure(core::api_error_internal(std::string("cloud task: ") + e.what())));
    } catch (...) {
      return std::unexpected(Failure(core::api_error_internal("cloud task: task failed")));
    }
  };
}

// The context is the program's one cloud session, managed as state and
// looked up by the body.
void add(CommandTable& table, std::string_view name, std::vector<ArgSpec> args,
         std::function<CommandResult(CommandCall&, CloudContext&)> body, BodyCap cap = {}) {
  table.add(CommandDef{.name = name,
                       .args = std::move(args),
                       .runs = Runs::async_blocking,
                       .body_cap = cap,
                       .body = cloud_body(std::move(body))});
}

const std::string& text(CommandCall& c, std::string_view key) { return c.get<std::string>(key); }

}  // namespace

void register_cloud_commands(CommandTable& table) {
  add(table, "cloud_send_code", {{"email", ArgKind::text}}, [](CommandCall& c, CloudContext& cloud) -> CommandResult {
    auto email = cloud_send_code_check(text(c, "email"));
    if (!email) return std::unexpected(Failure(email.error()));
    auto sent = cloud_send_code_task(cloud, *email);
    if (!sent) return std::unexpected(Failure(sent.error()));
    return Reply::null();
  });
  add(table, "cloud_verify_code", {{"email", ArgKind::text}, {"code", ArgKind::text}},
      [](CommandCall& c, CloudContext& cloud) -> CommandResult {
        auto args = cloud_verify_code_check(text(c, "email"), text(c, "code"));
        if (!args) return std::unexpected(Failure(args.error()));
        return answer(cloud_verify_code_task(cloud, *args));
      });
  add(table, "cloud_session", {}, [](CommandCall&, CloudContext& cloud) -> CommandResult {
    return reply_json(cloud_session_task(cloud));
  });
  add(table, "cloud_sign_out", {}, [](CommandCall&, CloudContext& cloud) -> CommandResult {
    auto out = cloud_sign_out_blocking(cloud);
    if (!out) return std::unexpected(Failure(out.error()));
    return reply_json(CloudSessionInfo{});
  });

  add(table, "cloud_rpc", {{"name", ArgKind::text}, {"args", ArgKind::json, true}},
      [](CommandCall& c, CloudContext& cloud) -> CommandResult {
        const std::string& name = text(c, "name");
        if (auto allowed = cloud_rpc_check_name(name); !allowed) return std::unexpected(Failure(allowed.error()));
        auto args = cloud_rpc_args(c.opt<nlohmann::json>("args"));
        if (!args) return std::unexpected(Failure(args.error()));
        return answer(cloud_rpc_call(cloud, name, *args));
      });

  add(table, "cloud_mfa_status", {}, [](CommandCall&, CloudContext& cloud) -> CommandResult {
    return answer(cloud_mfa_status_read(cloud));
  });
  add(table, "cloud_mfa_enroll", {}, [](CommandCall&, CloudContext& cloud) -> CommandResult {
    return answer(cloud_mfa_enroll_task(cloud));
  });
  add(table, "cloud_mfa_verify", {{"code", ArgKind::text}}, [](CommandCall& c, CloudContext& cloud) -> CommandResult {
    auto digits = mfa_code_digits(text(c, "code"));
    if (!digits) return std::unexpected(Failure(digits.error()));
    return answer(cloud_mfa_verify_task(cloud, *digits));
  });
  add(table, "cloud_mfa_unenroll", {{"code", ArgKind::text}}, [](CommandCall& c, CloudContext& cloud) -> CommandResult {
    auto digits = mfa_code_digits(text(c, "code"));
    if (!digits) return std::unexpected(Failure(digits.error()));
    return answer(cloud_mfa_unenroll_task(cloud, *digits));
  });

  add(table, "cloud_upload_asset", {{"orgId", ArgKind::text}, {"kind", ArgKind::text}, {"dataUrl", ArgKind::text}},
      [](CommandCall& c, CloudContext& cloud) -> CommandResult {
        auto image = parse_image_data_url(text(c, "dataUrl"));
        if (!image) return std::unexpected(Failure(image.error()));
        return answer(cloud_org_asset_upload(cloud, text(c, "orgId"), text(c, "kind"), *image));
      });
  add(table, "cloud_asset_url", {{"path", ArgKind::text}}, [](CommandCall& c, CloudContext& cloud) -> CommandResult {
    const std::string& path = text(c, "path");
    if (!asset_path_is_valid(path))
      return std::unexpected(Failure(core::api_error_invalid_argument("cloud: bad asset path")));
    return answer(storage_sign_url(cloud, path));
  });

  add(table, "cloud_blob_upload",
      {{"orgId", ArgKind::text}, {"pluginId", ArgKind::text}, {"ext", ArgKind::text}, {"data", ArgKind::text}},
      [](CommandCall& c, CloudContext& cloud) -> CommandResult {
        auto upload = cloud_blob_upload_check(text(c, "orgId"), text(c, "pluginId"), text(c, "ext"), text(c, "data"));
        if (!upload) return std::unexpected(Failure(upload.error()));
        return answer(cloud_blob_upload_task(cloud, std::move(*upload)));
      },
      // A file as one base64 text: held about once, so it may be larger.
      {64ull << 20});
  add(table, "cloud_blob_download", {{"orgId", ArgKind::text}, {"pluginId", ArgKind::text}, {"blobId", ArgKind::text}},
      [](CommandCall& c, CloudContext& cloud) -> CommandResult {
        auto path = chip_blob_object_path(text(c, "orgId"), text(c, "pluginId"), text(c, "blobId"));
        if (!path) return std::unexpected(Failure(path.error()));
        return answer(cloud_blob_download_task(cloud, *path));
      });
  add(
      table, "cloud_flow_file_download",
      {{"orgId", ArgKind::text},
       {"path", ArgKind::text},
       {"sha256", ArgKind::text},
       {"transform", ArgKind::object, true, decode_with(read_image_transform)}},
      [](CommandCall& c, CloudContext& cloud) -> CommandResult {
        auto request =
            cloud_flow_file_download_check(text(c, "orgId"), text(c, "path"), text(c, "sha256"),
                                           c.opt<ImageTransform>("transform"));
        if (!request) return std::unexpected(Failure(request.error()));
        auto bytes = cloud_flow_file_fetch(cloud, *request);
        if (!bytes) return std::unexpected(Failure(bytes.error()));
        return Reply::raw(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
      });
  add(table, "cloud_flow_file_sweep", {{"orgId", ArgKind::text}, {"paths", ArgKind::list}},
      [](CommandCall& c, CloudContext& cloud) -> CommandResult {
        const auto& paths = c.get<std::vector<std::string>>("paths");
        if (paths.empty()) return Reply::json_text("0");
        auto checked = cloud_flow_file_sweep_check(text(c, "orgId"), paths);
        if (!checked) return std::unexpected(Failure(checked.error()));
        return answer(cloud_flow_file_sweep_task(cloud, *checked));
      });
  add(table, "cloud_plugin_file_download", {{"orgId", ArgKind::text}, {"path", ArgKind::text}, {"sha256", ArgKind::text}},
      [](CommandCall& c, CloudContext& cloud) -> CommandResult {
        auto file = cloud_plugin_file_download_check(text(c, "orgId"), text(c, "path"), text(c, "sha256"));
        if (!file) return std::unexpected(Failure(file.error()));
        auto bytes = cloud_plugin_file_download_task(cloud, *file);
        if (!bytes) return std::unexpected(Failure(bytes.error()));
        return Reply::raw(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
      });
  add(table, "cloud_plugin_file_sweep", {{"orgId", ArgKind::text}, {"paths", ArgKind::list}},
      [](CommandCall& c, CloudContext& cloud) -> CommandResult {
        auto checked = plugin_file_sweep_paths(text(c, "orgId"), c.get<std::vector<std::string>>("paths"));
        if (!checked) return std::unexpected(Failure(checked.error()));
        if (checked->empty()) return Reply::json_text("0");
        return answer(cloud_plugin_file_sweep_task(cloud, *checked));
      });
}

}  // namespace novra::app::cloud
