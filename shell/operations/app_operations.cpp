// The application family: who the program is.
#include "shell/access/family_manifests.hpp"
#include "shell/operations/operation_call.hpp"
#include "shell/shell.hpp"

namespace novra::shell {

void add_app_operations(Operations& ops) {
  ops["plugin:app|version"] = [](OperationCall& c) { c.ok(c.access.app.version); };
  ops["plugin:app|name"] = [](OperationCall& c) { c.ok(c.access.app.name); };
  ops["plugin:app|identifier"] = [](OperationCall& c) { c.ok(c.access.app.identifier); };
  ops[access::command_key("core:app", access::kShellVersionCommand)] = [](OperationCall& c) {
    c.ok(c.shell.shell_version());
  };
  // The program runs from where it was built or unpacked, not from an
  // installer package the shell could name.
  ops["plugin:app|bundle_type"] = [](OperationCall& c) { c.ok(nullptr); };
  ops["plugin:app|supports_multiple_windows"] = [](OperationCall& c) { c.ok(c.shell.shows_windows()); };
}

}  // namespace novra::shell
