#pragma once
// Stream URLs for web views whose media player cannot read custom schemes
// (WebKitGTK's GStreamer source only reads HTTP): a loopback HTTP/1.1 server
// on 127.0.0.1 that answers "/<token>" exactly as the "novra-file" scheme
// does. The token is the whole capability; nothing else is served. Each
// connection runs on a thread the server owns; stop() (also run by the
// destructor) closes the listener and every connection and joins them all.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "novra-cloud/cloud_context.hpp"

namespace novra::cloud {

class StreamServer {
 public:
  // The context is looked up for every request, so sign-out and restarts of
  // the session are seen at once.
  using ContextLookup = std::function<std::shared_ptr<CloudContext>()>;

  [[nodiscard]] static std::expected<std::unique_ptr<StreamServer>, core::ApiError> start(ContextLookup lookup);
  ~StreamServer();
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  std::uint16_t port() const;
  std::string url_prefix() const;  // "http://127.0.0.1:<port>/"
  void stop();

  struct State;

 private:
  explicit StreamServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace novra::cloud
