/*
 * Declares the makers that the build table holds as plain function pointers, which is why they
 * share one signature; each returns its subsystem or the error that ends the build.
 */
#pragma once
// The program's subsystems, each built from the parts and the subsystems
// before it in the list (subsystem_list.cpp).
#include "src/startup/program_parts.hpp"
#include "src/startup/subsystem.hpp"

namespace novra::app::startup {

[[nodiscard]] SubsystemBuilt make_chips_subsystem(ProgramParts& parts);
[[nodiscard]] SubsystemBuilt make_device_subsystem(ProgramParts& parts);
// Fills parts.shell, parts.launch, parts.table and parts.credentials, which start out null, so a
// maker placed earlier in the list cannot count on them.
[[nodiscard]] SubsystemBuilt make_shell_subsystem(ProgramParts& parts);
[[nodiscard]] SubsystemBuilt make_mcp_subsystem(ProgramParts& parts);
[[nodiscard]] SubsystemBuilt make_cloud_subsystem(ProgramParts& parts);
[[nodiscard]] SubsystemBuilt make_deploy_subsystem(ProgramParts& parts);
[[nodiscard]] SubsystemBuilt make_net_subsystem(ProgramParts& parts);
[[nodiscard]] SubsystemBuilt make_updates_subsystem(ProgramParts& parts);
[[nodiscard]] SubsystemBuilt make_caps_subsystem(ProgramParts& parts);
[[nodiscard]] SubsystemBuilt make_vault_subsystem(ProgramParts& parts);
[[nodiscard]] SubsystemBuilt make_knowledge_subsystem(ProgramParts& parts);
[[nodiscard]] SubsystemBuilt make_pages_subsystem(ProgramParts& parts);

}  // namespace novra::app::startup
