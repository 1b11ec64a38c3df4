#include "novra-mcp/mcp_context.hpp"

#include "platform/runtime.hpp"

namespace novra::mcp {

namespace {

std::function<void()> guarded(std::function<void()> work) {
  return [work = std::move(work)] {
    try {
      work();
    } catch (...) {
    }
  };
}

}  // namespace

void mcp_spawn(McpContext& ctx, std::function<void()> work) { ctx.runtime.post(guarded(std::move(work))); }

void mcp_spawn_blocking(McpContext& ctx, std::function<void()> work) {
  (void)ctx.runtime.run_blocking(guarded(std::move(work)));
}

}  // namespace novra::mcp
