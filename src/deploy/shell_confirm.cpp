#include "src/deploy/shell_confirm.hpp"

#include <chrono>
#include <future>
#include <memory>

namespace novra::app::deploy {

novra::deploy::ConfirmDialog shell_confirm_dialog(shell::Shell& shell, std::function<bool()> closing) {
  return [&shell, closing = std::move(closing)](const std::string& title, const std::string& message,
                                                const std::string& confirm_label) -> std::expected<bool, core::ApiError> {
    using Answer = std::expected<bool, novra::shell::ShellError>;
    auto reply = std::make_shared<std::promise<Answer>>();
    auto answer = reply->get_future();
    shell.post_to_main([&shell, reply, title, message, confirm_label] {
      reply->set_value(
          shell.message_dialog(title, message, "warning", shell::Shell::MessageButtons::ok_cancel, confirm_label));
    });
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
      if (closing()) return std::unexpected(core::api_error_internal("the program is closing"));
    try {
      auto shown = answer.get();
      if (!shown) return std::unexpected(core::api_error_internal(shown.error().text));
      return *shown;
    } catch (const std::future_error&) {
      // The shell dropped the work without running it.
      return std::unexpected(core::api_error_internal("the dialog ended without an answer"));
    }
  };
}

}  // namespace novra::app::deploy
