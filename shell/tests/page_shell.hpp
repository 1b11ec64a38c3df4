#pragma once
// A window shell for window tests: the program's compiled-in grants, and
// one page that answers every address of the application scheme.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk_shell.hpp"
#include "shell/operations/shell_access.hpp"
#include "shell/scheme_url.hpp"
#include "novra-ui/app_context.hpp"

namespace novra::shell::testing {

inline std::expected<std::unique_ptr<GtkShell>, ShellError> open_page_shell(const std::filesystem::path& data,
                                                                              std::string page) {
  auto made = make_gtk_shell({"Novra", "", data});
  if (!made) return std::unexpected(made.error());
  std::unique_ptr<GtkShell> shell = std::move(*made);
  const ui::AppContext ctx = ui::build_app_context();
  shell->set_access(std::make_shared<const ShellAccess>(ShellAccess{
      ctx.access, ctx.manifests, {ctx.config.product_name, ctx.config.version, ctx.config.identifier}}));
  shell->register_scheme(std::string(kAppScheme), [page = std::move(page)](SchemeRequest, SchemeResponder r) {
    r.respond({200, "text/html", {}, std::vector<std::uint8_t>(page.begin(), page.end())});
  });
  return shell;
}

}  // namespace novra::shell::testing
