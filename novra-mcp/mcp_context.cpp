#include "novra-mcp/mcp_context.hpp"

#include "platform/runtime.hpp"

namespace novra::mcp {

// The runtime keeps an exception of posted work from its workers, and a
// blocking job's exception stays in the future nobody reads.
void mcp_spawn(McpContext& ctx, std::function<void()> work) { ctx.runtime.post(std::move(work)); }

void mcp_spawn_blocking(McpContext& ctx, std::function<void()> work) { (void)ctx.runtime.run_blocking(std::move(work)); }

}  // namespace novra::mcp
