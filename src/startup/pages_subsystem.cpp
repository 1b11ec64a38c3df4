#include "novra-ui/asset_serve.hpp"
#include "shell/scheme_url.hpp"
#include "src/cloud/file_protocol.hpp"
#include "src/startup/subsystems.hpp"

namespace novra::app::startup {
namespace {

// What pages reach: the application, chip and asset schemes at build; the
// command table, once every subsystem has given its services, and the
// command channel into it, closed first after the loop.
class PagesSubsystem final : public Subsystem {
 public:
  explicit PagesSubsystem(ProgramParts& parts) : parts_(parts) {
    shell::Shell& shell = *parts.shell;
    const ui::AssetTable* assets = parts.context.assets;
    const std::string app_origin = shell::scheme_origin(shell::kAppScheme);
    shell.register_scheme(
        std::string(shell::kAppScheme),
        [assets, app_origin, app = &parts.app](shell::SchemeRequest req, shell::SchemeResponder responder) {
          // Unpacking the interface's files stays off the main thread, which
          // answers the page's first commands meanwhile.
          app->runtime->spawn_blocking([assets, app_origin, url = std::move(req.url), responder]() mutable {
            ui::AppResponse r = ui::serve_app_request(*assets, url, app_origin);
            std::vector<shell::Header> headers;
            if (r.immutable) headers.push_back({"Cache-Control", std::string(ui::kImmutableCacheControl)});
            responder.respond({r.status, r.content_type, std::move(headers), std::move(r.body)});
          });
        });
    plugins::chips_register_scheme(parts.chips, shell, app_origin);
    shell.register_scheme(std::string(shell::kAssetScheme),
                          [asset_scope = &parts.asset_scope, app_origin, app = &parts.app](
                              shell::SchemeRequest req, shell::SchemeResponder responder) {
                            // File reads stay off the main thread.
                            app->runtime->spawn_blocking(
                                [asset_scope, app_origin, req = std::move(req), responder]() mutable {
                                  responder.respond(shell::serve_asset_request(*asset_scope, req, app_origin));
                                });
                          });
    cloud::register_file_protocol(shell, parts.app);
  }

  void register_commands(CommandServices& services) override {
    services.web.credentials = parts_.credentials;
    services.web.http = parts_.app.http;
    services.web.open_url = [s = parts_.shell.get()](const std::string& url) { return s->open_url(url); };
    services.substance.allow_folder = [asset_scope = &parts_.asset_scope](const std::filesystem::path& folder) {
      asset_scope->allow(folder);
    };
    webint::WebintHooks hooks = register_program_commands(*parts_.table, std::move(services));
    plugins::ChipsState& chips = *parts_.chips.chips;
    // After the schedules': both follow a chip's removal. A chip that goes
    // takes its frames' keys along.
    chips.on_chip_removed = [earlier = chips.on_chip_removed, hooks, &chips](const std::string& id) {
      if (earlier) earlier(id);
      chips.frame_keys.drop_chip(id);
      if (hooks.chip_removed) hooks.chip_removed(id);
    };
    parts_.app.chips_disabled = [disabled = hooks.chips_disabled, weak = std::weak_ptr(parts_.chips.chips)](
                                    const std::vector<std::string>& ids) {
      if (auto held = weak.lock())
        for (const auto& id : ids) held->frame_keys.drop_chip(id);
      if (disabled) disabled(ids);
    };
    parts_.shell->set_body_limits(
        [table = parts_.table.get()](std::string_view command) { return table->body_limit(command); });
    parts_.shell->set_ipc_handler([table = parts_.table.get(), accepting = parts_.accepting](shell::IpcRequest& request) {
      return accepting->load() && table->dispatch(request);
    });
    // The shell and its I/O threads go before the table (the shell's
    // subsystem ends first), so this never outlives it.
    parts_.shell->set_any_thread_ipc_handler(
        [table = parts_.table.get(), accepting = parts_.accepting](shell::IpcRequest& request) {
          return accepting->load() && table->dispatch_any_thread(request);
        });
  }

  void stop() override { parts_.accepting->store(false); }

 private:
  ProgramParts& parts_;
};

}  // namespace

SubsystemBuilt make_pages_subsystem(ProgramParts& parts) { return std::make_unique<PagesSubsystem>(parts); }

}  // namespace novra::app::startup
