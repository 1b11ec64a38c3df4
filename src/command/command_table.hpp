#pragma once
// The command table: every named command of the program, registered once at
// start by the subsystem that serves it, and the dispatch of the shell's
// calls to them.
//
// A call is handled when its name is registered (compared byte for byte, no
// normalisation); otherwise the shell answers it as unknown. A handled call
// is first checked against its caller (caller_rule.hpp), then runs as its
// definition says: inline and sync commands on the delivering thread, async
// ones as tasks on the runtime. Each runs the same steps: read the declared
// arguments in order (first failure answered), check a chip caller's
// `pluginId`, look up the declared state, run the body, answer once.
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "shell/ipc.hpp"
#include "src/app/app_handle.hpp"
#include "src/app/caller_rule.hpp"
#include "src/command/command_def.hpp"

namespace novra::app {

class CommandTable {
 public:
  explicit CommandTable(AppHandle& app) : app_(app) {}
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // All registrations happen before the first call. A name registered twice,
  // or a definition without a body, is a programming error that stops the
  // program.
  void add(CommandDef def);

  // Allocation-free: names are grouped by length and compared as bytes.
  const CommandDef* find(std::string_view name) const;
  std::vector<const CommandDef*> commands() const;
  std::size_t size() const { return defs_.size(); }

  // The shell's handler: false when the name is not registered (the request
  // is then left untouched).
  bool dispatch(shell::IpcRequest& request);
  shell::IpcHandler handler() {
    return [this](shell::IpcRequest& r) { return dispatch(r); };
  }
  // The same for the commands marked `any_thread` only, from any thread;
  // false (the request untouched) for every other name.
  bool dispatch_any_thread(shell::IpcRequest& request);
  // How much body a call of `name` may bring: the command's cap, or for a
  // name not registered, enough for the refusal that follows.
  shell::BodyLimit body_limit(std::string_view name) const;

  ChipWindowBindings& chip_windows() { return chip_windows_; }
  AppHandle& app() { return app_; }

 private:
  bool dispatch_def(const CommandDef& def, shell::IpcRequest& request);
  void run(const CommandDef& def, shell::IpcRequest request, const CallerIdentity& who);
  TaskRuntime& runtime();

  AppHandle& app_;
  ChipWindowBindings chip_windows_;
  std::deque<CommandDef> defs_;                      // stable addresses
  std::vector<std::vector<const CommandDef*>> by_length_;
};

}  // namespace novra::app
