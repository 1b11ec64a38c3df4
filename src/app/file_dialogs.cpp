/*
 * Shows file dialogs through the shell and turns their outcome into command replies. Filters sent
 * by the page are decoded by the readers here as the argument is read, then fetched by filters_of
 * when a command body runs. The single-choice commands go through the dialog_pick functions, which
 * keep a failure apart from an empty choice, and answer_path maps the result to an error, null or
 * a path. pick_files calls the shell itself, because its answer is a list.
 */
#include "src/app/file_dialogs.hpp"

#include <fmt/format.h>

#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "novra-core/path_text.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::app {

namespace json = core::json;

// The length is settled before any element is read, since the iterator below is dereferenced twice
// without an end check. One element gives "invalid length 1, expected a tuple of size 2"; three
// give "invalid length 3, expected fewer elements in array".
json::Result<shell::FileFilter> read_dialog_filter(json::ValueRef v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a tuple of size 2"));
  if (v.size() < 2) return std::unexpected(v.error(fmt::format("invalid length {}, expected a tuple of size 2", v.size())));
  if (v.size() > 2) return std::unexpected(v.error(fmt::format("invalid length {}, expected fewer elements in array", v.size())));
  TRY(json::check_depth(v));
  auto it = v.children().begin();
  shell::FileFilter f;
  f.name = TRY(json::Reader<std::string>::read(*it));
  ++it;
  f.extensions = TRY(json::Reader<std::vector<std::string>>::read(*it));
  return f;
}

json::Result<std::vector<shell::FileFilter>> read_dialog_filters(json::ValueRef v) {
  return json::read_list(v, read_dialog_filter);
}

namespace {

core::ApiError no_dialogs() { return core::api_error_internal("file dialogs are not available"); }

// A dialog that could not be shown is a failure, not a choice: the page must
// not take it for the user cancelling.
std::expected<std::optional<std::filesystem::path>, core::ApiError> shown(
    std::expected<std::optional<std::filesystem::path>, shell::ShellError> chosen) {
  if (!chosen) return std::unexpected(core::api_error_internal(chosen.error().text));
  return *chosen;
}

// Returns a reference either into the call's own arguments or to the static empty list, which is
// static so that the reference outlives this function. The result must not be kept beyond the
// call.
const std::vector<shell::FileFilter>& filters_of(const CommandCall& c) {
  static const std::vector<shell::FileFilter> kNone;
  const auto* f = c.find<std::vector<shell::FileFilter>>("filters");
  return f ? *f : kNone;
}

// The two layers are unwrapped in order: the outer one holds a failure, the inner one the lack of
// a choice. Dereferencing twice is valid only after both checks.
CommandResult answer_path(std::expected<std::optional<std::filesystem::path>, core::ApiError> chosen) {
  if (!chosen) return novra::fail(std::move(chosen).error());
  if (!*chosen) return Reply::null();
  return reply_json(core::path_text(**chosen));
}

}  // namespace

std::expected<std::optional<std::filesystem::path>, core::ApiError> dialog_pick_file(
    AppHandle& app, const std::vector<shell::FileFilter>& filters) {
  // The handle may carry no dialogs object, so each function tests it before use and answers an
  // internal error.
  if (!app.dialogs) return std::unexpected(no_dialogs());
  return shown(app.dialogs->pick_file(filters));
}

std::expected<std::optional<std::filesystem::path>, core::ApiError> dialog_pick_folder(AppHandle& app) {
  if (!app.dialogs) return std::unexpected(no_dialogs());
  return shown(app.dialogs->pick_folder());
}

std::expected<std::optional<std::filesystem::path>, core::ApiError> dialog_pick_folder_from(
    AppHandle& app, const std::filesystem::path& start_folder) {
  if (!app.dialogs) return std::unexpected(no_dialogs());
  return shown(app.dialogs->pick_folder_from(start_folder));
}

void register_dialog_commands(CommandTable& table) {
  // One spec serves both file commands, so they accept the same filter shape; filters_of covers a
  // call that has none.
  const ArgSpec filters{"filters", ArgKind::list, true, decode_with(read_dialog_filters)};
  table.add(CommandDef{.name = "pick_file",
                       .args = {filters},
                       .runs = Runs::async_blocking,
                       .body = [](CommandCall& c) -> CommandResult {
                         return answer_path(dialog_pick_file(c.app(), filters_of(c)));
                       }});
  table.add(CommandDef{.name = "pick_files",
                       .args = {filters},
                       .runs = Runs::async_blocking,
                       .body = [](CommandCall& c) -> CommandResult {
                         if (!c.app().dialogs) return std::unexpected(no_dialogs());
                         auto chosen = c.app().dialogs->pick_files(filters_of(c));
                         if (!chosen) return std::unexpected(core::api_error_internal(chosen.error().text));
                         std::vector<std::string> texts;
                         for (const auto& p : *chosen) texts.push_back(core::path_text(p));
                         // An empty choice is answered as an empty array here, where the
                         // single-choice commands answer null.
                         return reply_json(texts);
                       }});
  table.add(CommandDef{.name = "pick_folder",
                       .runs = Runs::async_blocking,
                       .body = [](CommandCall& c) -> CommandResult { return answer_path(dialog_pick_folder(c.app())); }});
}

}  // namespace novra::app
