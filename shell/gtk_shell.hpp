#pragma once
// The window shell: GTK 3 windows holding WebKitGTK 4.1 web views. Pages
// call commands with fetch on the private "ipc" scheme; the scheme handler
// reads method, headers and body, and takes the caller from the web view that
// made the request (its window label and page address) and the request's
// Origin, never from anything the page puts in the body. Events reach pages
// by running script in them on the main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace novra::shell {

struct GtkShellOptions {
  std::string app_name = "Novra";
  // Icon of the windows and of the tray when TraySpec::icon is empty: a theme
  // icon name or an image file.
  std::string icon;
  // Folder for the web views' storage (local storage, caches); the web
  // engine's default when empty.
  std::filesystem::path data_dir;
  // The windows' class (WM_CLASS, both parts) and the program name, by which
  // the desktop matches them to the desktop entry: the application identifier.
  std::string app_id = "studio.quorvadel.novra";
};

class GtkShell : public Shell {
 public:
  // Main thread. `done` runs on the main thread.
  virtual void on_load_finished(std::string_view label, std::function<void(const std::string& url)> done) = 0;
  // Runs `body` as the body of an async function in the window's page and
  // hands back the JSON of what it returns (or the script's exception).
  virtual void run_page_script(std::string_view label, std::string body,
                               std::function<void(std::expected<std::string, ShellError>)> done) = 0;
  // A PNG of what the window shows.
  virtual void snapshot_png(std::string_view label, std::filesystem::path file,
                            std::function<void(std::expected<void, ShellError>)> done) = 0;
};

// Fails when GTK cannot open a display.
[[nodiscard]] std::expected<std::unique_ptr<GtkShell>, ShellError> make_gtk_shell(GtkShellOptions options);

}  // namespace novra::shell
