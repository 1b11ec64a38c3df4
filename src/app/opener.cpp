#include "src/app/opener.hpp"

#include <chrono>

#include <fmt/format.h>

#include "novra-core/percent_coding.hpp"
#include "novra-stores/paths.hpp"
#include "platform/run_process.hpp"
#include "src/app/chip_gate.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "novra-core/path_text.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::app {
namespace {

std::expected<void, AppError> run(std::vector<std::string> argv) {
  platform::ProcessSpec desc;
  desc.argv = std::move(argv);
  desc.timeout = std::chrono::seconds(30);
  auto r = platform::run_process(desc);
  if (!r) return std::unexpected(AppError{r.error().text()});
  if (r->succeeded()) return {};
  std::string err = r->stderr_bytes;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
  if (r->timed_out) return std::unexpected(AppError{fmt::format("{} did not finish", desc.argv[0])});
  return std::unexpected(AppError{err.empty() ? fmt::format("{} failed", desc.argv[0]) : core::utf8_lossy(err)});
}

std::expected<std::filesystem::path, AppError> existing(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec))
    return std::unexpected(AppError{fmt::format("path does not exist: {}", core::path_text(path))});
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected(AppError{ec.message()});
  return absolute;
}

}  // namespace

std::string file_uri(const std::filesystem::path& absolute) {
  return "file://" + core::percent_encode(absolute.native(), "/");
}

std::expected<void, AppError> SystemOpener::open_path(const std::filesystem::path& path) {
  auto absolute = TRY(existing(path));
  return run({"gio", "open", "--", absolute.string()});
}

std::expected<void, AppError> SystemOpener::reveal(const std::filesystem::path& path) {
  auto absolute = TRY(existing(path));
  auto shown = run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                    "--type=method_call", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                    "array:string:" + file_uri(absolute), "string:"});
  if (shown) return {};
  return run({"gio", "open", "--", absolute.parent_path().string()});
}

std::expected<void, core::ApiError> opener_open(AppHandle& app, const std::string& path) {
  if (!app.opener) return std::unexpected(core::api_error_internal("the opener is not available", std::nullopt));
  auto r = app.opener->open_path(path);
  if (!r) return std::unexpected(core::api_error_internal(r.error().text, std::nullopt));
  return {};
}

std::expected<void, core::ApiError> opener_reveal(AppHandle& app, const std::string& path) {
  if (!app.opener) return std::unexpected(core::api_error_internal("the opener is not available", std::nullopt));
  auto r = app.opener->reveal(path);
  if (!r) return std::unexpected(core::api_error_internal(r.error().text, std::nullopt));
  return {};
}

namespace {

CommandResult done(std::expected<void, core::ApiError> r) {
  if (!r) return novra::fail(std::move(r).error());
  return Reply::null();
}

std::expected<void, core::ApiError> gate(CommandCall& c, std::string_view capability) {
  return chip_gate(c.app(), c.get<std::string>("pluginId"), capability);
}

}  // namespace

void register_opener_commands(CommandTable& table) {
  table.add(CommandDef{.name = "open_path",
                       .args = {{"path", ArgKind::text}},
                       .runs = Runs::async,
                       .body = [](CommandCall& c) -> CommandResult {
                         return done(opener_open(c.app(), c.get<std::string>("path")));
                       }});
  table.add(CommandDef{.name = "reveal_in_dir",
                       .args = {{"path", ArgKind::text}},
                       .runs = Runs::async,
                       .body = [](CommandCall& c) -> CommandResult {
                         return done(opener_reveal(c.app(), c.get<std::string>("path")));
                       }});
  table.add(CommandDef{.name = "caps_opener_open",
                       .args = {{"pluginId", ArgKind::text}, {"path", ArgKind::text}},
                       .runs = Runs::async,
                       .body = [](CommandCall& c) -> CommandResult {
                         TRY(gate(c, "opener"));
                         return done(opener_open(c.app(), c.get<std::string>("path")));
                       }});
  table.add(CommandDef{.name = "caps_opener_reveal",
                       .args = {{"pluginId", ArgKind::text}, {"path", ArgKind::text}},
                       .runs = Runs::async,
                       .body = [](CommandCall& c) -> CommandResult {
                         TRY(gate(c, "opener"));
                         return done(opener_reveal(c.app(), c.get<std::string>("path")));
                       }});
  table.add(CommandDef{.name = "data_folder", .runs = Runs::async, .body = [](CommandCall&) -> CommandResult {
                         return reply_json(core::path_text(stores::data_root()));
                       }});
}

}  // namespace novra::app
