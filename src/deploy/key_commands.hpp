#pragma once
// The SSH identity and the hosts it trusts, as the Connect page drives them:
//   server_deploy_public_key    the public key, or null before one exists
//   server_deploy_create_key    makes the key once (admins)
//   server_deploy_forget_host   drops a host's recorded key (admins)
//   server_deploy_host_key      the key a host offers now and whether it is
//                               known: {host, keyType, fingerprint, known}
//   server_deploy_trust_host    records that key once the user confirmed its
//                               fingerprint; the same record as the answer
namespace novra::app {
class CommandTable;
}

namespace novra::app::deploy {

void register_key_commands(CommandTable& table);

}  // namespace novra::app::deploy
