#include "novra-plugins/abi/current_plugin.hpp"

namespace novra::plugins::abi {

void CurrentPlugin::begin_call(std::span<const uint8_t> input,
                               std::optional<std::chrono::steady_clock::time_point> deadline) {
  blocks_.clear();
  input_.assign(input.begin(), input.end());
  input_handle_.reset();
  call_ = CallState{};
  deadline_ = deadline;
  memory_ = nullptr;
}

// Made on first use so that a call that never reads its input does not copy it.
std::expected<uint64_t, PluginError> CurrentPlugin::input_handle() {
  if (input_handle_ && (*input_handle_ == 0 || blocks_.contains(*input_handle_))) return *input_handle_;
  auto h = blocks_.allocate_with(input_);
  if (!h) return h;
  input_handle_ = *h;
  return *h;
}

}  // namespace novra::plugins::abi
