#pragma once
// What a host function sees of the plug-in it serves: the blocks, the
// call's input, output and error text, the head of its latest HTTP answer,
// the guest's memory and the call's deadline. One per instance; valid while
// a call runs.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "novra-plugins/plugin_error.hpp"
#include "novra-wasm/objects.hpp"
#include "novra-plugins/abi/block_store.hpp"
#include "novra-plugins/abi/http_allow_list.hpp"
#include "novra-plugins/abi/http_client.hpp"

namespace novra::plugins::abi {

// What a guest reads of an HTTP answer after its body.
struct HttpAnswerHead {
  long status = 0;
  HttpHeaders headers;  // names in lower case
};

class CurrentPlugin {
 public:
  CurrentPlugin(uint64_t block_limit, HttpAccess http, uint64_t output_limit = UINT64_MAX)
      : blocks_(block_limit), http_(std::move(http)), output_limit_(output_limit) {}

  BlockStore& blocks() { return blocks_; }

  // A handle argument as UTF-8 text (the handle 0 reads as empty).
  [[nodiscard]] std::expected<std::string_view, PluginError> read_text(uint64_t handle) const { return blocks_.text(handle); }
  [[nodiscard]] std::expected<std::span<const uint8_t>, PluginError> read_bytes(uint64_t handle) const {
    return blocks_.bytes(handle);
  }
  // A reply as a new block; an empty reply is the handle 0 and no block.
  [[nodiscard]] std::expected<uint64_t, PluginError> write_reply(std::span<const uint8_t> bytes) {
    return blocks_.allocate_with(bytes);
  }
  [[nodiscard]] std::expected<uint64_t, PluginError> write_reply(std::string_view text) {
    return blocks_.allocate_with(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }

  // The calling guest's memory 0, or null (also outside a host call).
  wasm::Memory* guest_memory() const { return memory_; }
  std::optional<std::chrono::steady_clock::time_point> deadline() const { return deadline_; }
  const HttpAccess& http_access() const { return http_; }

  // Managed by the plug-in and its runtime functions.
  void begin_call(std::span<const uint8_t> input, std::optional<std::chrono::steady_clock::time_point> deadline);
  void enter_host_call(wasm::Memory* memory) { memory_ = memory; }
  [[nodiscard]] std::expected<uint64_t, PluginError> input_handle();
  uint64_t output_limit() const { return output_limit_; }
  void set_output(std::vector<uint8_t> bytes) { call_.output = std::move(bytes); }
  void set_error(std::string text) { call_.error = std::move(text); }
  std::vector<uint8_t> take_output() { return std::move(call_.output); }
  const std::optional<std::string>& error() const { return call_.error; }
  // The guest reads the status and headers of its latest request in a
  // second step; they belong to the running call and go with it.
  void keep_http_answer(HttpAnswerHead head) { call_.http = std::move(head); }
  const std::optional<HttpAnswerHead>& http_answer() const { return call_.http; }

 private:
  // What one export call leaves behind; begin_call starts it afresh.
  struct CallState {
    std::vector<uint8_t> output;
    std::optional<std::string> error;
    std::optional<HttpAnswerHead> http;
  };

  BlockStore blocks_;
  HttpAccess http_;
  uint64_t output_limit_;
  wasm::Memory* memory_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::vector<uint8_t> input_;
  std::optional<uint64_t> input_handle_;
  CallState call_;
};

}  // namespace novra::plugins::abi
