#pragma once
// The program's subsystems in the order they are built and started; stopped
// and destroyed in reverse.
#include <memory>
#include <string>
#include <vector>

#include "src/startup/program_parts.hpp"
#include "src/startup/subsystem.hpp"

namespace novra::app::startup {

class SubsystemList {
 public:
  SubsystemList() = default;
  SubsystemList(const SubsystemList&) = delete;
  SubsystemList& operator=(const SubsystemList&) = delete;
  ~SubsystemList() { destroy(); }

  // Builds each in order; the first that cannot be built ends it, with why.
  [[nodiscard]] std::expected<void, AppError> build(ProgramParts& parts);
  // Every subsystem's services, then the table from them.
  void register_commands();
  // In order, until one fails.
  void start(shell::Shell& shell);
  // In reverse order.
  void stop();
  // In reverse order, once the runtime's tasks are joined.
  void destroy();

 private:
  std::vector<std::unique_ptr<Subsystem>> list_;
};

}  // namespace novra::app::startup
