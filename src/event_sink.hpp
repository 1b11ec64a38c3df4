#pragma once
// Where window events go: every page of the application and any in-process
// listener. Delivery failures stay inside the sink.
#include <string_view>

namespace novra::app {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string_view json_payload) noexcept = 0;
};

}  // namespace novra::app
