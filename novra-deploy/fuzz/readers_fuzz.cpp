// The readers of what a server host sends back: the host-key lines of
// ssh-keyscan and ssh-keygen -F, and the status script's key=value lines.
// The first byte picks the reader; the rest is the host's output.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "novra-core/json_write.hpp"
#include "novra-deploy/deploy_status.hpp"
#include "novra-deploy/host_key_lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    for (const auto& key : novra::deploy::host_keys_of_lines(text))
      if (key.fingerprint.rfind("SHA256:", 0) != 0 || key.type.empty() || key.base64.empty()) __builtin_trap();
  } else {
    const auto status = novra::deploy::deploy_status_parse(text);
    novra::core::json::Writer w;
    novra::deploy::write_json(w, status);
  }
  return 0;
}
