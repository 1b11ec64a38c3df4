#include "src/startup/app_run.hpp"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "novra-stores/paths.hpp"
#include "shell/asset_scope.hpp"
#include "shell/autostart.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/headless_shell.hpp"
#include "shell/operations/shell_access.hpp"
#include "shell/scheme_url.hpp"
#include "shell/single_instance.hpp"
#include "src/command/app_commands.hpp"
#include "src/command/command_table.hpp"
#include "src/app/logging.hpp"
#include "src/app/opener.hpp"
#include "src/caps/caps_commands.hpp"
#include "src/webint/webint_commands.hpp"
#include "src/substance/substance_commands.hpp"
#include "src/vault/vault_commands.hpp"
#include "src/vault/vault_events_sink.hpp"
#include "novra-vault/vault_roots.hpp"
#include "novra-vault/vault_service.hpp"
#include "src/caps/ingest_commands.hpp"
#include "novra-ingest/worker.hpp"
#include "src/caps/localfs_commands.hpp"
#include "src/caps/media_commands.hpp"
#include "src/caps/tools_commands.hpp"
#include "novra-assets/probe/file.hpp"
#include "novra-assets/probe/record.hpp"
#include "src/caps/tool_clients.hpp"
#include "src/cloud/download_commands.hpp"
#include "src/cloud/upload_commands.hpp"
#include "src/mcp/app_mcp.hpp"
#include "src/mcp/mcp_commands.hpp"
#include "src/caps/schedule_commands.hpp"
#include "src/caps/schedule_fire.hpp"
#include "src/caps/server_files_commands.hpp"
#include "src/knowledge/knowledge_commands.hpp"
#include "src/knowledge/watch_service.hpp"
#include "src/knowledge/watcher_state.hpp"
#include "src/cloud/cloud_commands.hpp"
#include "novra-cloud/cloud_context.hpp"
#include "novra-cloud/cloud_requests.hpp"
#include "src/cloud/realtime_commands.hpp"
#include "novra-cloud/stream_server.hpp"
#include "src/cloud/file_protocol.hpp"
#include "src/app/log_redact.hpp"
#include "src/plugins/chips_startup.hpp"
#include "src/plugins/plugin_commands.hpp"
#include "src/startup/app_context_thread.hpp"
#include "src/startup/app_setup.hpp"
#include "src/startup/command_registry.hpp"
#include "src/startup/load_state.hpp"
#include "src/startup/wipe_mode.hpp"
#include "src/startup/xdg_launch_at_login.hpp"
#include "src/deploy/app_deploy.hpp"
#include "src/deploy/deploy_commands.hpp"
#include "src/deploy/shell_confirm.hpp"
#include "src/net/net_commands.hpp"
#include "src/net/net_host.hpp"
#include "src/net/net_setup.hpp"
#include "src/updates/app_control.hpp"
#include "src/updates/shell_web_views.hpp"
#include "novra-ui/shell_window.hpp"
#include "src/updates/update_commands.hpp"
#include "src/updates/update_state.hpp"
#include "src/updates/wipe_commands.hpp"
#include "novra-updates/install_swap.hpp"
#include "novra-updates/restart.hpp"
#include "src/app/task_runtime.hpp"
#include "platform/runtime.hpp"
#include "platform/stop_signals.hpp"
#include "novra-ui/asset_serve.hpp"

namespace novra::app::startup {
namespace {

// NOVRA_HEADLESS_PORT keeps the headless page at one address across
// restarts: a browser keeps local storage per origin, so the interface's
// preferences survive a restart only when the port does. Unset or not a
// port number: a free port.
std::uint16_t headless_port() {
  const char* text = std::getenv("NOVRA_HEADLESS_PORT");
  if (text == nullptr) return 0;
  const std::string_view view(text);
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), port);
  return ec == std::errc() && end == view.data() + view.size() ? port : 0;
}

// Shuts the runtime down when dropped: declared after the state its tasks
// use, so that on every way out they are stopped and joined first.
struct RuntimeStop {
  explicit RuntimeStop(platform::Runtime& r) : runtime(r) {}
  platform::Runtime& runtime;
  RuntimeStop(const RuntimeStop&) = delete;
  RuntimeStop& operator=(const RuntimeStop&) = delete;
  ~RuntimeStop() { runtime.shutdown(); }
};

bool has_arg(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == flag) return true;
  }
  return false;
}

}  // namespace

int app_run(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // The command table for the web interface's generated types; nothing starts.
  if (args.size() == 2 && args[1] == "--command-types") {
    const std::string text = program_command_types();
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
  }
  const std::optional<ui::AppContext> built = build_app_context_on_large_stack();
  if (!built) return kContextFailedCode;
  const ui::AppContext& context = *built;

  if (wipe_mode_selected(args)) {
    logging_init();
    const WipeArgs wipe = parse_wipe_args(args);
    const std::string identifier = context.config.identifier;
    return wipe_after_exit(wipe, {[identifier] { return wipe_pass(identifier); }}) ? 1 : 0;
  }

  logging_init();
  const bool headless = has_arg(args, "--headless");
  // Read before anything can be swapped in under it: an update installs
  // over this path, and a restart runs what is there then.
  const std::filesystem::path program = novra::updates::running_program_path().value_or(std::filesystem::path());

  // SIGTERM and SIGINT end the event loop; one that comes before the loop
  // runs ends it as soon as it starts.
  std::atomic<shell::Shell*> live_shell{nullptr};
  std::atomic<bool> stop_requested{false};
  auto stop_signals = std::make_unique<platform::StopSignals>([&live_shell, &stop_requested](int) {
    stop_requested = true;
    if (shell::Shell* s = live_shell.load()) s->exit(0);
  });

  // Every background task and timer of the program runs here.
  platform::Runtime runtime(app_runtime_options());
  std::unique_ptr<TaskRuntime> tasks = task_runtime_on(runtime);

  // A later copy hands over to the running one and ends.
  std::unique_ptr<shell::SingleInstanceGuard> instance_guard;
  if (auto dir = shell::default_instance_dir(); dir) {
    char cwd[4096];
    shell::InstanceMessage self{args, ::getcwd(cwd, sizeof cwd) ? cwd : ""};
    auto acquired = shell::single_instance_acquire(*dir, context.config.identifier, self,
                                                   [&live_shell](shell::InstanceMessage) {
                                                     if (shell::Shell* s = live_shell.load())
                                                       s->post_to_main([s] { show_main_window(*s); });
                                                   });
    if (acquired && !acquired->primary) {
      std::fprintf(stderr, "novra: already running; its main window was brought forward\n");
      return 0;
    }
    if (acquired) instance_guard = std::move(acquired->guard);
    else log_event(LogLevel::warn, "app_lib", "single-instance guard unavailable: " + acquired.error().text);
  }
  // This build has started: the one an update replaced is no longer needed.
  if (!program.empty()) novra::updates::remove_previous_install(program.parent_path());

  std::shared_ptr<AppShared> shared = load_app_shared();
  auto state = std::make_shared<ManagedState>();
  auto app_state = std::make_shared<AppState>();
  app_state->shared = shared;
  state->manage(app_state);
  // Chip folders cleaned and scanned, the plug-in host made, before the shell.
  plugins::ChipsRuntime chips = plugins::chips_manage(*state, *app_state, plugins::chips_default_config());
  plugins::chips_manage_genie(*state, chips);
  RuntimeStop stop_runtime(runtime);
  (void)runtime.run_blocking([shared] { refresh_device_profile(shared); });

  std::unique_ptr<shell::Shell> shell;
  std::unique_ptr<cloud::StreamServer> stream_server;
  std::filesystem::path discovery;
  if (headless) {
    auto made = shell::make_headless_shell({stores::data_root(), headless_port()});
    if (!made) {
      std::fprintf(stderr, "novra: cannot build the application: %s\n", made.error().text.c_str());
      return 1;
    }
    std::printf("Novra is running headless at %s\nits token is in %s (open %slogin?token=<token>)\n",
                (*made)->url().c_str(), (*made)->discovery_file().c_str(), (*made)->url().c_str());
    std::fflush(stdout);
    discovery = (*made)->discovery_file();
    shell = std::move(*made);
  } else {
    auto made = shell::make_gtk_shell({context.config.product_name, "", stores::data_root() / "webview"});
    if (!made) {
      std::fprintf(stderr, "novra: cannot build the application: %s (use --headless without a display)\n",
                   made.error().text.c_str());
      return 1;
    }
    shell = std::move(*made);
  }

  // The shell decides and answers its own operations from the compiled-in grants.
  shell->set_access(std::make_shared<const shell::ShellAccess>(shell::ShellAccess{
      context.access, context.manifests,
      {context.config.product_name, context.config.version, context.config.identifier}}));

  // Commands reach all of it from any thread until the shutdown below.
  auto opener = std::make_unique<SystemOpener>();
  auto launch = std::make_unique<XdgLaunchAtLogin>(context.config.product_name, shell::current_program());
  auto app_owned = std::make_unique<AppHandle>();
  AppHandle* app = app_owned.get();
  app->events = shell.get();
  app->state = state.get();
  app->runtime = tasks.get();
  state->manage(mcp::app_mcp_create(*app));  // reads the App MCP switch; starts nothing
  app->dialogs = &shell->dialogs();
  app->opener = opener.get();
  app->launch_at_login = launch.get();
  auto table_owned = std::make_unique<CommandTable>(*app);
  CommandTable* table = table_owned.get();
  // The desktop session's keyring, shared by the cloud session and chip secrets.
  std::shared_ptr<platform::CredentialStore> credentials = platform::secret_service_credential_store();
  {
    cloud::CloudHooks hooks = cloud::default_cloud_hooks();
    hooks.mcp_session_changed = [app] { mcp::mcp_on_cloud_session_changed(*app); };
    hooks.mcp_ensure_running = [app] { mcp::mcp_ensure_running(*app); };
    // WebKitGTK's media player reads HTTP only, so the window shell's stream
    // URLs point at a loopback server; the headless one serves the scheme itself.
    std::string prefix = shell->url_for(shell::kFileScheme, "");
    if (shell->shows_windows()) {
      auto started = cloud::StreamServer::start([weak = std::weak_ptr<ManagedState>(state)] {
        auto managed = weak.lock();
        return managed ? managed->get<cloud::CloudContext>() : nullptr;
      });
      if (started) {
        prefix = (*started)->url_prefix();
        stream_server = std::move(*started);
      } else {
        log_event(LogLevel::warn, "cloud.files", started.error().message);
      }
    }
    hooks.stream_url = [prefix](std::string_view token) { return prefix + std::string(token); };
    state->manage(cloud::make_app_cloud_context(*app, *credentials, std::move(hooks)));
    cloud::RealtimeEnv rt;
    rt.cloud = [weak = std::weak_ptr<ManagedState>(state)] {
      auto managed = weak.lock();
      return managed ? managed->get<cloud::CloudContext>() : nullptr;
    };
    rt.emit = [app](const nlohmann::json& event) {
      if (app->events) app->events->emit("cloud-rt", event.dump());
    };
    rt.info = [](std::string_view line) { log_event(LogLevel::info, "cloud", line); };
    rt.warn = [](std::string_view line) { log_event(LogLevel::warn, "cloud", line); };
    rt.address = cloud::realtime_build_address();
    rt.ca_file = cloud::realtime_build_ca_file();
    state->manage(std::make_shared<cloud::RealtimeService>(std::move(rt)));
  }
  auto control = std::make_shared<updates::AppControl>();
  control->identifier = context.config.identifier;
  control->version = context.config.version;
  if (auto updater = context.plugin_config("updater")) {
    if (updater->contains("pubkey") && (*updater)["pubkey"].is_string())
      control->update_pubkey = (*updater)["pubkey"].get<std::string>();
    // Without "caFile" the updater trusts the system's store.
    if (updater->contains("caFile") && (*updater)["caFile"].is_string())
      control->update_ca_file = (*updater)["caFile"].get<std::string>();
  }
  control->program = program;
  control->args = args;
  control->credentials = credentials;
  control->exit = [s = shell.get()](int code) { s->exit(code); };
  // Pages of the headless shell live in an outside browser: it has no web
  // views of its own to clear.
  if (shell->shows_windows()) control->web_views = updates::shell_web_views(*shell);
  // The control lives in the managed state: a weak reference keeps the two
  // from holding each other past shutdown.
  control->cloud_sign_out = [weak = std::weak_ptr<ManagedState>(state)] {
    auto managed = weak.lock();
    if (!managed) return;
    if (auto cloud = managed->get<cloud::CloudContext>())
      if (auto out = cloud::cloud_sign_out_blocking(*cloud); !out)
        log_event(LogLevel::warn, "app_lib::wipe", "cloud sign-out: " + out.error().message);
  };
  state->manage(control);
  state->manage(std::make_shared<updates::PendingUpdate>());
  state->manage(std::make_shared<updates::PickedBuilds>());
  auto deploy_state = std::make_shared<novra::deploy::DeployState>();
  deploy::deploy_state_wire(*deploy_state, *app);
  state->manage(deploy_state);
  {
    std::optional<std::string> server_url;
    {
      std::lock_guard lock(shared->settings.mutex);
      server_url = shared->settings.value.settings.serverUrl;
    }
    state->manage(net::net_host_create(credentials, {.server_url = std::move(server_url),
                                                     .helper_path = net::tunnel_helper_path()}));
  }
  {
    auto save = std::make_shared<cloud::SaveFileDialog>();
    save->show = [dialogs = &shell->dialogs()](const std::string& name, const std::optional<std::filesystem::path>& start) {
      return dialogs->pick_save_file(name, start);
    };
    state->manage(save);
  }
  chips.chips->on_team_session_changed = [app] { mcp::mcp_on_cloud_session_changed(*app); };
  chips.chips->on_team_server_address = [app](const std::string& address) {
    if (auto host = app->state->get<net::NetHost>()) net::net_on_server_url_changed(*host, address);
  };
  CommandServices services;
  {
    caps::CapsServices& caps = services.caps;
    caps.credentials = credentials;
    caps.remember_secret = [](std::string_view value) { log_redact_register(value); };
    caps.deliver_bus_event = [app, chips_state = chips.chips](std::string_view to, const ::novra::caps::BusMessage& m) {
      plugins::emit_plugin_event(*app, *chips_state, to, ::novra::caps::bus_page_event(m));
    };
    caps.unload_chip = [host = app_state->plugin_host](std::string_view id) {
      if (host) host->unload(id);
    };
  }
  {
    // Chip timers on the app's runtime, kept with the rest of the managed state.
    auto schedules = std::make_shared<caps::ScheduleRegistry>(
        caps::schedule_env(app, runtime, ::novra::caps::schedule::system_wall_clock()));
    state->manage(schedules);
    services.schedules = schedules.get();
    chips.chips->on_chip_removed = [weak = std::weak_ptr<caps::ScheduleRegistry>(schedules)](const std::string& id) {
      if (auto registry = weak.lock()) registry->remove_chip(id);
    };
  }
  services.web.credentials = credentials;
  services.web.open_url = [s = shell.get()](const std::string& url) { return s->open_url(url); };
  auto asset_scope_owned = std::make_unique<shell::AssetScope>();  // outlives the shell's handlers
  shell::AssetScope* asset_scope = asset_scope_owned.get();
  auto vault_service = std::make_shared<::novra::vault::VaultService>(::novra::vault::VaultDeps{
      .scopes = shared->vault,
      .events = std::make_shared<vault::VaultEventsToPages>(shell.get()),
      .runtime = runtime,
      .hooks = {.allow_asset_folder = [asset_scope](const std::filesystem::path& folder) { asset_scope->allow(folder); }}});
  state->manage(vault_service);
  services.substance.allow_folder = [asset_scope](const std::filesystem::path& folder) { asset_scope->allow(folder); };
  {
    webint::WebintHooks hooks = register_program_commands(*table, std::move(services));
    // After the schedules': both follow a chip's removal.
    chips.chips->on_chip_removed = [earlier = chips.chips->on_chip_removed, hooks](const std::string& id) {
      if (earlier) earlier(id);
      if (hooks.chip_removed) hooks.chip_removed(id);
    };
    app->chips_disabled = hooks.chips_disabled;
  }
  state->manage(std::make_shared<ingest::IngestRegistry>(
      [](std::string_view message) { log_event(LogLevel::warn, ingest::kIngestLogTarget, message); }));
  state->manage(std::make_shared<ingest::IngestHooks>([](const std::filesystem::path& file) -> std::optional<std::string> {
    auto record = assets::probe::media_probe_file(file, caps::find_ffprobe);
    if (!record) return std::nullopt;
    return assets::probe::media_probe_to_json(*record);
  }));
  state->manage(std::make_shared<knowledge::WatcherState>());
  chips.modules->start_knowledge_watch = [app] { knowledge::knowledge_start_watch_service(*app, app->runtime->runtime()); };
  chips.modules->start_vault_scope = [vault_service](const std::string& scope) {
    vault_service->watch_roots(scope);
    vault_service->start_sync(scope);
  };

  const ui::AssetTable* assets = context.assets;
  const std::string app_origin = shell::scheme_origin(shell::kAppScheme);
  shell->register_scheme(std::string(shell::kAppScheme),
                         [assets, app_origin](shell::SchemeRequest req, shell::SchemeResponder responder) {
                           ui::AppResponse r = ui::serve_app_request(*assets, req.url, app_origin);
                           responder.respond({r.status, r.content_type, {}, std::move(r.body)});
                         });
  plugins::chips_register_scheme(chips, *shell, app_origin);
  shell->register_scheme(std::string(shell::kAssetScheme),
                         [asset_scope, app_origin, app](shell::SchemeRequest req, shell::SchemeResponder responder) {
                           // File reads stay off the main thread.
                           app->runtime->spawn_blocking(
                               [asset_scope, app_origin, req = std::move(req), responder]() mutable {
                                 responder.respond(shell::serve_asset_request(*asset_scope, req, app_origin));
                               });
                         });
  cloud::register_file_protocol(*shell, *app);
  auto accepting = std::make_shared<std::atomic<bool>>(true);
  // Server changes ask on the blocking pool; a question still open when the
  // loop ends is given up.
  deploy_state->confirm = deploy::shell_confirm_dialog(*shell, [accepting] { return !accepting->load(); });
  shell->set_ipc_handler([table, accepting](shell::IpcRequest& request) {
    return accepting->load() && table->dispatch(request);
  });
  live_shell = shell.get();
  if (stop_requested) shell->exit(0);

  shell::Shell& s = *shell;
  const int code = s.run([&] {
    plugins::chips_setup(chips, *app, s);
    for (const auto& w : context.config.windows) {
      if (auto made = s.create_window(ui::shell_window(w, s)); !made) {
        std::fprintf(stderr, "novra: cannot build the application: %s\n", made.error().text.c_str());
        s.exit(1);
        return;
      }
    }
    app_setup(s, *app,
              {.tray = !headless,
               .start_overlay = [&chips] { plugins::chips_start_overlay(chips); },
               .allow_asset_scope = [vault_service] { ::novra::vault::vault_allow_asset_scope(*vault_service); }});
    if (auto host = state->get<net::NetHost>())
      net::net_setup(*host, *app->events, [&s](std::optional<std::string> url) { s.set_network_proxy(std::move(url)); });
  });

  // Shutdown, in order: no more commands or signals, the endpoint closed,
  // every task stopped and joined, then the shell and the state destroyed.
  accepting->store(false);
  live_shell = nullptr;
  stop_signals.reset();
  instance_guard.reset();
  control->stop_threads();
  if (auto host = state->get<net::NetHost>()) host->stop();
  mcp::mcp_stop(*app, "app exit");
  mcp::mcp_remove_own_entries(*app);
  if (stream_server) stream_server->stop();
  if (auto realtime = state->get<cloud::RealtimeService>()) realtime->stop();
  runtime.shutdown();
  control->web_views = {};
  shell.reset();
  if (!discovery.empty()) {
    std::error_code ignored;
    std::filesystem::remove(discovery, ignored);
  }
  table_owned.reset();
  app_owned.reset();
  std::fflush(nullptr);
  // The shell ends its loop with kRestartCode for a page's restart; the
  // program's own restarts set the control's flag.
  const bool restart = code == shell::kRestartCode || control->restart_requested;
  if (restart && program.empty()) {
    std::fprintf(stderr, "novra: cannot restart: the running program's path is unknown\n");
    return 1;
  }
  if (restart) {
    log_event(LogLevel::info, "app_lib", "restarting " + program.string());
    std::fflush(nullptr);
    auto failed = novra::updates::exec_program(program, args);
    std::fprintf(stderr, "novra: %s\n", failed.message.c_str());
    return 1;
  }
  return code;
}

}  // namespace novra::app::startup
