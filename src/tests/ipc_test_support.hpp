/*
 * Builds calls for the command table and catches what it answers. A builder makes a Call whose
 * request carries a responder, and the responder pushes the answer into an AnswerBox that the Call
 * shares with it. The test dispatches the request and then reads the box through answer_of, which
 * waits, so commands that answer from another thread are read in the same way as immediate ones.
 */
#pragma once
// Building calls the way the shell does and catching their answers.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/ipc.hpp"

namespace novra::app::testing {

struct AnswerBox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<shell::IpcAnswer> answers;

  // Waits (for async commands) until an answer has arrived.
  std::optional<shell::IpcAnswer> wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    // The predicate is checked before sleeping, so an answer that came before this call is
    // returned at once. The answer is copied and stays in the box, so a second wait returns the
    // same first answer.
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, limit, [&] { return !answers.empty(); })) return std::nullopt;
    return answers.front();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return answers.size();
  }
};

inline shell::Caller main_caller() {
  return shell::Caller{"main", "novra://localhost", shell::OriginKind::App, ""};
}

struct Call {
  shell::IpcRequest request;
  std::shared_ptr<AnswerBox> box = std::make_shared<AnswerBox>();
};

inline Call make_call(std::string command, std::string json_body, shell::Caller caller = main_caller()) {
  Call c;
  c.request.command = std::move(command);
  c.request.body = shell::JsonBody{std::move(json_body)};
  c.request.caller = std::move(caller);
  // The responder holds its own reference to the box, so an answer that comes after the Call is
  // gone still has somewhere to go.
  auto box = c.box;
  c.request.responder = shell::Responder([box](shell::IpcAnswer a) {
    std::lock_guard lock(box->mutex);
    box->answers.push_back(std::move(a));
    box->cv.notify_all();
  });
  return c;
}

inline Call make_raw_call(std::string command, std::vector<std::uint8_t> bytes, std::vector<shell::Header> headers,
                          shell::Caller caller = main_caller()) {
  // Goes through make_call to get the caller and the responder, then replaces the empty JSON body
  // with the bytes.
  Call c = make_call(std::move(command), "", std::move(caller));
  c.request.body = shell::RawBody{std::move(bytes)};
  c.request.headers = std::move(headers);
  return c;
}

// "ok:<json>", "err:<json>" or "bytes:<n>".
inline std::string describe(const shell::IpcAnswer& a) {
  if (auto* j = std::get_if<shell::JsonAnswer>(&a)) return "ok:" + j->text;
  if (auto* e = std::get_if<shell::ErrorAnswer>(&a)) return "err:" + e->json_text;
  return "bytes:" + std::to_string(std::get<shell::BytesAnswer>(a).bytes.size());
}

inline std::string answer_of(Call& c) {
  auto a = c.box->wait();
  return a ? describe(*a) : std::string("no answer");
}

}  // namespace novra::app::testing
