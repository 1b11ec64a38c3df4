/*
 * Connects the shell's file scheme to the stream code of the cloud library by converting the
 * request and answer types on the way in and out.
 */
#include "src/cloud/file_protocol.hpp"

#include "novra-cloud/stream_urls.hpp"
#include "shell/scheme_url.hpp"

namespace novra::app::cloud {

namespace {

StreamRequest stream_request(const shell::SchemeRequest& request) {
  StreamRequest out{request.url, request.method, {}};
  for (const auto& h : request.headers) out.headers.push_back({h.name, h.value});
  return out;
}

shell::SchemeResponse scheme_response(StreamAnswer answer) {
  shell::SchemeResponse out{answer.status, std::move(answer.content_type), {}, std::move(answer.body)};
  for (auto& h : answer.headers) out.headers.push_back({std::move(h.name), std::move(h.value)});
  return out;
}

}  // namespace

void register_file_protocol(shell::Shell& shell, AppHandle& app) {
  // The handler keeps this pointer for as long as the scheme is registered, so the app handle must
  // outlive it.
  AppHandle* handle = &app;
  shell.register_scheme(std::string(shell::kFileScheme), [handle](shell::SchemeRequest request,
                                                                  shell::SchemeResponder responder) {
    auto cloud = handle->state ? handle->state->get<CloudContext>() : nullptr;
    // Streams are the program's pages' to play, never a chip frame's (a
    // request its page did not make).
    if (!cloud || request.caller.kind == shell::OriginKind::Remote) {
      // A missing cloud context and a remote caller get the same 404, answered at once without a
      // task.
      responder.respond(scheme_response(stream_empty_response(404)));
      return;
    }
    // The task holds its own shared pointer to the context and a converted copy of the request, so
    // neither depends on this handler still running.
    tasks_of(*handle).spawn_blocking([cloud, request = stream_request(request), responder]() mutable {
      responder.respond(scheme_response(stream_protocol_fetch(*cloud, request)));
    });
  });
}

}  // namespace novra::app::cloud
