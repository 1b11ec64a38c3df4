/*
 * Stands in for the desktop's dialogs without waiting for a user. push() queues answers, the pick
 * methods go through next(), which logs the question and takes the oldest answer, and asked()
 * gives the log back. Answers are not matched to a kind of dialog, so they must be pushed in the
 * order the dialogs will be asked for. One mutex guards the queue and the log, so scripting,
 * asking and reading may happen on different threads.
 */
#pragma once
// File dialogs that answer from a script instead of a person: each call
// takes the next queued answer and records what it was asked.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "shell/shell.hpp"

namespace novra::shell {

class ScriptedFileDialogs : public FileDialogs {
 public:
  struct Asked {
    enum class Kind { file, files, folder, save } kind;
    std::vector<FileFilter> filters;
    std::string name;                                 // save: the proposed name
    std::optional<std::filesystem::path> start_folder;  // save, and a folder asked from a start
  };
  // A list of paths (empty: the user cancelled) or an error text.
  using Answer = std::variant<std::vector<std::filesystem::path>, std::string>;

  void push(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  std::vector<Asked> asked() const {
    std::lock_guard lock(mutex_);
    // A copy made under the lock, so the caller can walk through it while further dialogs are
    // being recorded.
    return asked_;
  }

  [[nodiscard]] std::expected<std::optional<std::filesystem::path>, ShellError> pick_file(
      const std::vector<FileFilter>& filters) override {
    auto r = next(Asked::Kind::file, filters);
    if (!r) return std::unexpected(ShellError{r.error()});
    // An empty list becomes an empty optional, the interface's form of a cancel. Of several
    // scripted paths only the first is used.
    if (r->empty()) return std::optional<std::filesystem::path>{};
    return std::optional<std::filesystem::path>(r->front());
  }
  [[nodiscard]] std::expected<std::vector<std::filesystem::path>, ShellError> pick_files(
      const std::vector<FileFilter>& filters) override {
    // The list goes out whole, and an empty one already means cancelled.
    return next(Asked::Kind::files, filters);
  }
  [[nodiscard]] std::expected<std::optional<std::filesystem::path>, ShellError> pick_folder() override {
    auto r = next(Asked::Kind::folder, {});
    if (!r) return std::unexpected(ShellError{r.error()});
    if (r->empty()) return std::optional<std::filesystem::path>{};
    return std::optional<std::filesystem::path>(r->front());
  }
  [[nodiscard]] std::expected<std::optional<std::filesystem::path>, ShellError> pick_folder_from(
      const std::filesystem::path& start_folder) override {
    // Logged as the same kind as pick_folder(); only the start folder in the record tells the two
    // apart.
    auto r = next(Asked::Kind::folder, {}, {}, start_folder);
    if (!r) return std::unexpected(ShellError{r.error()});
    if (r->empty()) return std::optional<std::filesystem::path>{};
    return std::optional<std::filesystem::path>(r->front());
  }
  [[nodiscard]] std::expected<std::optional<std::filesystem::path>, ShellError> pick_save_file(
      const std::string& name, const std::optional<std::filesystem::path>& start_folder) override {
    auto r = next(Asked::Kind::save, {}, name, start_folder);
    if (!r) return std::unexpected(ShellError{r.error()});
    if (r->empty()) return std::optional<std::filesystem::path>{};
    return std::optional<std::filesystem::path>(r->front());
  }

 private:
  [[nodiscard]] std::expected<std::vector<std::filesystem::path>, ShellError> next(
      Asked::Kind kind, const std::vector<FileFilter>& filters, std::string name = {},
      std::optional<std::filesystem::path> start_folder = std::nullopt) {
    std::lock_guard lock(mutex_);
    // Logged before the queue is checked, so a question that finds no answer still shows up in
    // asked().
    asked_.push_back({kind, filters, std::move(name), std::move(start_folder)});
    // Running out is an error and not a cancel, so a script that is too short does not pass for a
    // user's choice.
    if (answers_.empty()) return std::unexpected(ShellError{"no scripted answer left"});
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    if (auto* e = std::get_if<std::string>(&a)) return std::unexpected(ShellError{*e});
    return std::get<std::vector<std::filesystem::path>>(a);
  }

  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<Asked> asked_;
};

}  // namespace novra::shell
