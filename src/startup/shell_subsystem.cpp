#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "novra-core/try.hpp"
#include "novra-stores/paths.hpp"
#include "novra-ui/shell_window.hpp"
#include "shell/autostart.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/headless_shell.hpp"
#include "shell/operations/shell_access.hpp"
#include "src/startup/app_setup.hpp"
#include "src/startup/subsystems.hpp"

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

std::expected<std::unique_ptr<shell::Shell>, AppError> open_shell(const ProgramParts& parts,
                                                                  std::filesystem::path& discovery) {
  if (parts.headless) {
    // A test that drives the page answers the dialogs from a script.
    const char* dialogs = std::getenv("NOVRA_HEADLESS_DIALOGS");
    auto made = shell::make_headless_shell(
        {stores::data_root(), headless_port(), dialogs != nullptr ? std::filesystem::path(dialogs) : std::filesystem::path()});
    if (!made) return std::unexpected(AppError{made.error().text});
    std::printf("Novra is running headless at %s\nits token is in %s (open %slogin?token=<token>)\n",
                (*made)->url().c_str(), (*made)->discovery_file().c_str(), (*made)->url().c_str());
    std::fflush(stdout);
    discovery = (*made)->discovery_file();
    return std::unique_ptr<shell::Shell>(std::move(*made));
  }
  auto made = shell::make_gtk_shell({.app_name = parts.context.config.product_name,
                                     .data_dir = stores::data_root() / "webview",
                                     .app_id = parts.context.config.identifier});
  if (!made) return std::unexpected(AppError{made.error().text + " (use --headless without a display)"});
  return std::unique_ptr<shell::Shell>(std::move(*made));
}

// The window or headless shell, and the application handle that commands
// reach it by. At start: the configured windows, the tray and the setup step.
class ShellSubsystem final : public Subsystem {
 public:
  ShellSubsystem(ProgramParts& parts, std::filesystem::path discovery)
      : parts_(parts), discovery_(std::move(discovery)) {
    const ui::AppContext& context = parts.context;
    // The shell decides and answers its own operations from the compiled-in grants.
    parts.shell->set_access(std::make_shared<const shell::ShellAccess>(shell::ShellAccess{
        context.access, context.manifests,
        {context.config.product_name, context.config.version, context.config.identifier}}));
    parts.launch = std::make_unique<XdgLaunchAtLogin>(context.config.product_name, shell::current_program());
    AppHandle& app = parts.app;
    app.events = parts.shell.get();
    app.state = parts.state.get();
    app.runtime = &parts.tasks;
    app.dialogs = &parts.shell->dialogs();
    app.opener = &parts.opener;
    app.launch_at_login = parts.launch.get();
    parts.table = std::make_unique<CommandTable>(app);
    parts.credentials = platform::secret_service_credential_store();
  }
  ~ShellSubsystem() override {
    parts_.shell.reset();
    if (discovery_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(discovery_, ignored);
  }

  bool start(shell::Shell& s) override {
    for (const auto& w : parts_.context.config.windows) {
      if (auto made = s.create_window(ui::shell_window(w, s)); !made) {
        std::fprintf(stderr, "novra: cannot build the application: %s\n", made.error().text.c_str());
        s.exit(1);
        return false;
      }
    }
    app_setup(s, parts_.app,
              {.tray = !parts_.headless, .start_overlay = parts_.start_overlay,
               .allow_asset_scope = parts_.allow_asset_scope});
    return true;
  }

 private:
  ProgramParts& parts_;
  std::filesystem::path discovery_;  // the headless shell's token file, removed with the shell
};

}  // namespace

SubsystemBuilt make_shell_subsystem(ProgramParts& parts) {
  std::filesystem::path discovery;
  parts.shell = TRY(open_shell(parts, discovery));
  return std::make_unique<ShellSubsystem>(parts, std::move(discovery));
}

}  // namespace novra::app::startup
