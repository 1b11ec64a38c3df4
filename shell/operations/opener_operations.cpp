// The opener, drag and dialog families: handing things to the desktop.
#include <glib.h>

#include "shell/access/url_scope.hpp"
#include "shell/operations/operation_call.hpp"
#include "shell/shell.hpp"

namespace novra::shell {

namespace {

// `with`, when the call names a program to open it with: a program name
// found on PATH or a path to one, never a command line.
std::optional<std::optional<std::string>> program_of(OperationCall& c) {
  const nlohmann::json* with = c.member("with");
  if (!with || with->is_null()) return std::optional<std::string>();
  if (!with->is_string() || with->get_ref<const std::string&>().empty())
    return c.fail("`with` must name the program to open it with"), std::nullopt;
  const std::string& program = with->get_ref<const std::string&>();
  // A path may hold spaces; anything else with them is a command line.
  std::error_code ec;
  const bool existing_path =
      std::filesystem::path(program).is_absolute() && std::filesystem::is_regular_file(program, ec);
  if (program.find_first_of(" \t\n") != std::string::npos && !existing_path)
    return c.fail("`with` names one program, not a command line: " + program), std::nullopt;
  return std::optional<std::string>(program);
}

void open_target(OperationCall& c, const std::string& target, const std::optional<std::string>& program,
                 const std::string& desktop_url) {
  auto r = program ? c.shell.open_with(target, *program) : c.shell.open_url(desktop_url);
  if (!r) return c.fail(r.error().text);
  c.ok(nullptr);
}

}  // namespace

void add_opener_operations(Operations& ops) {
  // The URL scope is the shell's to enforce: a URL outside it never reaches
  // the desktop, nor the program the page names.
  ops["plugin:opener|open_url"] = [](OperationCall& c) {
    auto url = c.text("url");
    if (!url) return c.fail("missing `url`");
    auto program = program_of(c);
    if (!program) return;
    auto scope = c.access.table.family_scopes.find("opener");
    if (scope == c.access.table.family_scopes.end() || !access::url_in_scope(scope->second, *url))
      return c.fail("the URL " + *url + " is not allowed by the opener's scope");
    open_target(c, *url, *program, *url);
  };
  // {path, with?}: an existing file or folder, by the desktop's choice of
  // program or the one named.
  ops["plugin:opener|open_path"] = [](OperationCall& c) {
    auto text = c.text("path");
    if (!text) return c.fail("missing `path`");
    auto program = program_of(c);
    if (!program) return;
    const std::filesystem::path path(*text);
    std::error_code ec;
    if (!path.is_absolute()) return c.fail("not an absolute path: " + *text);
    if (!std::filesystem::exists(path, ec)) return c.fail("no such file or folder: " + *text);
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return c.fail("not a local path: " + *text);
    const std::string file_url = uri;
    g_free(uri);
    open_target(c, *text, *program, file_url);
  };
  ops["plugin:opener|reveal_item_in_dir"] = [](OperationCall& c) {
    std::vector<std::filesystem::path> paths;
    if (auto one = c.text("path")) paths.emplace_back(*one);
    if (const nlohmann::json* many = c.member("paths"); many && many->is_array())
      for (const auto& p : *many)
        if (p.is_string()) paths.emplace_back(p.get<std::string>());
    if (paths.empty()) return c.fail("missing `path`");
    for (const auto& p : paths) {
      if (!p.is_absolute()) return c.fail("not an absolute path: " + p.string());
      if (auto r = c.shell.reveal_path(p); !r) return c.fail(r.error().text);
    }
    c.ok(nullptr);
  };
  ops["plugin:drag|start_drag"] = [](OperationCall& c) {
    std::vector<std::filesystem::path> paths;
    const nlohmann::json* item = c.member("item");
    if (item && item->is_array())
      for (const auto& p : *item)
        if (p.is_string()) paths.emplace_back(p.get<std::string>());
    if (paths.empty()) return c.fail("`item` must list the files to drag");
    if (auto r = c.shell.start_drag(c.caller().window_label, paths); !r) return c.fail(r.error().text);
    c.ok(nullptr);
  };
}

void add_process_operations(Operations& ops) {
  ops["plugin:process|restart"] = [](OperationCall& c) {
    if (auto r = c.shell.restart(); !r) return c.fail(r.error().text);
    c.ok(nullptr);
  };
  // The updater's engine is the program's own (its update commands); the
  // shell carries only the family's grants.
  for (const char* command : {"check", "download", "install", "download_and_install"}) {
    ops[std::string("plugin:updater|") + command] = [](OperationCall& c) {
      c.fail("the shell has no update engine; the program's app_update_ commands check and install updates");
    };
  }
}

}  // namespace novra::shell
