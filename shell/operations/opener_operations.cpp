// The opener, drag and dialog families: handing things to the desktop.
#include "shell/access/url_scope.hpp"
#include "shell/operations/operation_call.hpp"
#include "shell/shell.hpp"

namespace novra::shell {

void add_opener_operations(Operations& ops) {
  // The URL scope is the shell's to enforce: a URL outside it never reaches the desktop.
  ops["plugin:opener|open_url"] = [](OperationCall& c) {
    auto url = c.text("url");
    if (!url) return c.fail("missing `url`");
    if (c.member("with")) return c.fail("opening with a chosen program is unsupported on this platform");
    auto scope = c.access.table.family_scopes.find("opener");
    if (scope == c.access.table.family_scopes.end() || !access::url_in_scope(scope->second, *url))
      return c.fail("the URL " + *url + " is not allowed by the opener's scope");
    if (auto r = c.shell.open_url(*url); !r) return c.fail(r.error());
    c.ok(nullptr);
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
      if (auto r = c.shell.reveal_path(p); !r) return c.fail(r.error());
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
    if (auto r = c.shell.start_drag(c.caller().window_label, paths); !r) return c.fail(r.error());
    c.ok(nullptr);
  };
}

void add_process_operations(Operations& ops) {
  ops["plugin:process|restart"] = [](OperationCall& c) {
    if (auto r = c.shell.restart(); !r) return c.fail(r.error());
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
