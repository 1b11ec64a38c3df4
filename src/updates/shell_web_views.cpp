#include "src/updates/shell_web_views.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace novra::app::updates {
namespace {

// The window thread answers within moments while its loop runs; a loop that
// has ended never runs the work, so the wait is bounded.
constexpr auto kWindowThreadWait = std::chrono::seconds(10);

template <typename T>
std::optional<T> on_window_thread(shell::Shell& shell, std::function<T()> work) {
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  shell.post_to_main([promise = std::move(promise), work = std::move(work)] { promise->set_value(work()); });
  if (answer.wait_for(kWindowThreadWait) != std::future_status::ready) return std::nullopt;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // dropped unrun: the loop has ended
  }
}

}  // namespace

WipeWebViews shell_web_views(shell::Shell& shell) {
  WipeWebViews views;
  views.labels = [&shell] {
    return on_window_thread<std::vector<std::string>>(shell, [&shell] { return shell.window_labels(); })
        .value_or(std::vector<std::string>{});
  };
  views.clear = [&shell](const std::string& label) -> std::expected<void, novra::shell::ShellError> {
    auto started = on_window_thread<std::expected<void, novra::shell::ShellError>>(
        shell, [&shell, label] { return shell.clear_browsing_data(label); });
    if (!started) return std::unexpected(novra::shell::ShellError{"the window thread did not answer"});
    return *started;
  };
  return views;
}

}  // namespace novra::app::updates
