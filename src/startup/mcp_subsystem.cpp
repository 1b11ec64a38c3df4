#include "src/mcp/app_mcp.hpp"
#include "src/startup/subsystems.hpp"

namespace novra::app::startup {
namespace {

// The App MCP server: its switch read at build (nothing starts then); the
// server stopped and its discovery entries removed after the loop.
class McpSubsystem final : public Subsystem {
 public:
  explicit McpSubsystem(ProgramParts& parts) : parts_(parts) {
    parts.state->manage(mcp::app_mcp_create(parts.app, parts.log));
    parts.chips.chips->on_team_session_changed = [app = &parts.app] { mcp::mcp_on_cloud_session_changed(*app); };
  }
  void stop() override {
    mcp::mcp_stop(parts_.app, "app exit");
    mcp::mcp_remove_own_entries(parts_.app);
  }

 private:
  ProgramParts& parts_;
};

}  // namespace

SubsystemBuilt make_mcp_subsystem(ProgramParts& parts) { return std::make_unique<McpSubsystem>(parts); }

}  // namespace novra::app::startup
