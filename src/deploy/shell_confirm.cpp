#include "src/deploy/shell_confirm.hpp"

#include <chrono>
#include <future>
#include <memory>

namespace novra::app::deploy {

ConfirmDialog shell_confirm_dialog(shell::Shell& shell) {
  return [&shell](const std::string& title, const std::string& message,
                  const std::string& /*confirm_label: the shell's dialog offers OK and Cancel*/)
             -> std::expected<bool, std::string> {
    using Answer = std::expected<bool, std::string>;
    auto reply = std::make_shared<std::promise<Answer>>();
    auto answer = reply->get_future();
    shell.post_to_main([&shell, reply, title, message] {
      reply->set_value(shell.message_dialog(title, message, "warning", shell::Shell::MessageButtons::ok_cancel));
    });
    // A shell that drops the work (it is shutting down) breaks the promise.
    if (answer.wait_for(std::chrono::hours(24)) != std::future_status::ready)
      return std::unexpected(std::string("the dialog did not close"));
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return std::unexpected(std::string("the dialog ended without an answer"));
    }
  };
}

}  // namespace novra::app::deploy
