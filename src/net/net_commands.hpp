#pragma once
// The studio VPN's commands: net_status, net_import_conf, net_remove_conf
// and net_set_enabled. Failures answer the VPN's own {code, message}.
namespace novra::app {
class CommandTable;
}

namespace novra::app::net {

void register_net_commands(CommandTable& table);

}  // namespace novra::app::net
