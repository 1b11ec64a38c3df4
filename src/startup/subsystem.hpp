#pragma once
// One part of the program as start-up sees it: built from what earlier parts
// made (its constructor), its commands' services handed to the table, started
// once the shell's loop runs, stopped after the loop. The list in
// subsystem_list.cpp builds and starts them in order and stops them in reverse.
#include <expected>
#include <memory>
#include <string>

#include "shell/shell.hpp"
#include "src/app/app_error.hpp"
#include "src/startup/command_registry.hpp"

namespace novra::app::startup {

class Subsystem {
 public:
  virtual ~Subsystem() = default;
  // What this subsystem's commands need; the table is registered once every
  // subsystem has given its part.
  virtual void register_commands(CommandServices& /*services*/) {}
  // On the main thread, before the event loop. False ends the start: the
  // shell has already been told to exit.
  [[nodiscard]] virtual bool start(shell::Shell& /*shell*/) { return true; }
  // After the loop: stops and joins what it began. What it owns is destroyed
  // later, once the runtime's tasks are joined.
  virtual void stop() {}
};

// A subsystem, or why the program cannot be built.
using SubsystemBuilt = std::expected<std::unique_ptr<Subsystem>, AppError>;

}  // namespace novra::app::startup
