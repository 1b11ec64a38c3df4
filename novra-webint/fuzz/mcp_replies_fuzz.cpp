// What an MCP server answers over HTTP: an event stream whose last data line
// is the reply, or the reply itself; either way its result or its error.
// The first byte picks the form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "novra-webint/mcp_reply.hpp"

namespace webint = novra::webint;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  nlohmann::json reply;
  if (data[0] & 1) {
    auto message = webint::mcp_sse_message(body);
    if (!message) return 0;
    reply = std::move(*message);
  } else {
    reply = nlohmann::json::parse(body, nullptr, false);
    if (reply.is_discarded()) return 0;
  }
  auto result = webint::mcp_reply_result(reply);
  if (result) (void)result->dump();
  else if (result.error().message.rfind("MCP error: ", 0) != 0) __builtin_trap();
  return 0;
}
