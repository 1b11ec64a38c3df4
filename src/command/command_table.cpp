/*
 * Keeps the registered commands and carries a call from lookup to its answer. dispatch and
 * dispatch_any_thread find the definition by name, dispatch_def settles who is calling and where
 * the work happens, and run ends in one CommandResult that answer sends. Spawned tasks hold the
 * table and the definition by address, so the table must outlive them.
 */
#include "src/command/command_table.hpp"

#include <cstdlib>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "src/command/command_args.hpp"
#include "src/command/command_call.hpp"

namespace novra::app {
namespace {

// The answer moves on: a large one (a file's base64) is never held twice.
void answer(shell::Responder& responder, CommandResult result) {
  if (!result) {
    responder.error(std::move(result.error().json_text));
    return;
  }
  switch (result->kind) {
    case Reply::Kind::json: responder.ok_json(std::move(result->json)); break;
    case Reply::Kind::bytes: responder.ok_bytes(std::move(result->bytes)); break;
    case Reply::Kind::none: break;
  }
}

}  // namespace

void CommandTable::add(CommandDef def) {
  // The lookup runs before the insertion, so a hit means the name is already taken.
  if (!def.body || find(def.name) != nullptr) std::abort();
  // A command run off the main thread may reach no state, and must answer
  // where it runs.
  if (def.any_thread && (def.state || def.runs != Runs::inline_)) std::abort();
  defs_.push_back(std::move(def));
  // Taken from the deque because def has been moved from; push_back on a deque leaves references
  // to its elements valid.
  const CommandDef* d = &defs_.back();
  // The index is the length itself: a first name of 9 bytes needs 10 buckets, 0 to 9.
  if (by_length_.size() <= d->name.size()) by_length_.resize(d->name.size() + 1);
  by_length_[d->name.size()].push_back(d);
}

const CommandDef* CommandTable::find(std::string_view name) const {
  // Longer than any registered name, or the table is still empty.
  if (name.size() >= by_length_.size()) return nullptr;
  for (const CommandDef* d : by_length_[name.size()])
    if (std::memcmp(d->name.data(), name.data(), name.size()) == 0) return d;
  return nullptr;
}

std::vector<const CommandDef*> CommandTable::commands() const {
  std::vector<const CommandDef*> out;
  out.reserve(defs_.size());
  for (const CommandDef& d : defs_) out.push_back(&d);
  return out;
}

TaskRuntime& CommandTable::runtime() { return tasks_of(app_); }

bool CommandTable::dispatch(shell::IpcRequest& request) {
  const CommandDef* def = find(request.command);
  return def && dispatch_def(*def, request);
}

shell::BodyLimit CommandTable::body_limit(std::string_view name) const {
  // An unknown name is answered "not found" whatever it brings.
  constexpr std::uint64_t kUnknownCommandBody = 64 * 1024;
  const CommandDef* def = find(name);
  if (!def) return {kUnknownCommandBody, shell::unknown_command_error(name)};
  // With the default cap of 16 << 20 the general text names 16777216 bytes.
  const std::string text = def->body_cap.refusal.empty()
                               ? fmt::format("the request to {} is larger than its limit of {} bytes", name,
                                             def->body_cap.bytes)
                               : std::string(def->body_cap.refusal);
  return {def->body_cap.bytes, Failure(core::api_error_invalid_argument(text)).json_text};
}

bool CommandTable::dispatch_any_thread(shell::IpcRequest& request) {
  const CommandDef* def = find(request.command);
  return def && def->any_thread && dispatch_def(*def, request);
}

bool CommandTable::dispatch_def(const CommandDef& def, shell::IpcRequest& request) {
  // Worked out while request still holds its data; the switch below moves it away, so tasks carry
  // their own copy of who.
  CallerIdentity who = framed_caller(classify_caller(request.caller, chip_windows_), request.header(kChipFrameHeader));
  if (auto refusal = caller_refusal(def.name, request.caller, who)) {
    request.responder.error(Failure(*refusal).json_text);
    // A refused call counts as handled; false would have the shell answer it again as unknown.
    return true;
  }
  switch (def.runs) {
    case Runs::inline_:
    case Runs::sync:
      run(def, std::move(request), who);
      break;
    case Runs::async:
      // The task owns the request, since the caller's reference may be gone when it starts;
      // mutable lets it be moved on into run.
      runtime().spawn([this, &def, r = std::move(request), who]() mutable { run(def, std::move(r), who); });
      break;
    case Runs::async_blocking:
      runtime().spawn_blocking([this, &def, r = std::move(request), who]() mutable { run(def, std::move(r), who); });
      break;
  }
  return true;
}

void CommandTable::run(const CommandDef& def, shell::IpcRequest request, const CallerIdentity& who) {
  CommandCall call(def, std::move(request), app_);
  auto args = read_command_args(def.name, def.args, call.request());
  if (!args) {
    call.responder().error_message(args.error().text);
    return;
  }
  call.set_args(std::move(*args));
  call.set_who(who);

  if (who.klass == CallerClass::chip) {
    // Needs set_args first, because find looks through the stored values.
    if (const std::string* plugin_id = call.find<std::string>("pluginId")) {
      if (auto refusal = plugin_id_refusal(who, call.caller(), *plugin_id)) {
        call.responder().error(Failure(*refusal).json_text);
        return;
      }
    }
  }

  if (def.state) {
    // An application without a state container is answered like one that lacks this type. The
    // shared pointer keeps the object alive while the body uses it.
    std::shared_ptr<void> state = app_.state ? app_.state->get(def.state->type) : nullptr;
    if (!state) {
      call.responder().error_message(state_not_managed_text("state", def.name));
      return;
    }
    call.set_state(std::move(state));
  }

  // Exceptions from the body become internal errors here, so a throwing command still produces a
  // result to answer with instead of unwinding into the shell or a worker.
  CommandResult result = [&]() -> CommandResult {
    try {
      return def.body(call);
    } catch (const std::exception& e) {
      return std::unexpected(Failure(core::api_error_internal(e.what())));
    } catch (...) {
      return std::unexpected(Failure(core::api_error_internal("command failed")));
    }
  }();
  answer(call.responder(), std::move(result));
}

}  // namespace novra::app
