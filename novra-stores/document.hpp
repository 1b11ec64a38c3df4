#pragma once
// Stored JSON documents: the one writer, the quarantine of unparsable files
// and the load rule every loader follows.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-stores/store_error.hpp"

namespace novra::stores {

// Replaces the file's content atomically (temporary file beside the target,
// flushed, renamed over it). On failure the old document stays as it was.
[[nodiscard]] std::expected<void, StoreError> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Serialises `record` pretty-printed and writes it with write_file_atomic.
template <typename T>
[[nodiscard]] std::expected<void, StoreError> write_document(const std::filesystem::path& target, const T& record) {
  auto text = core::json::to_text(record);
  if (!text) return std::unexpected(StoreSerializeError{text.error().text});
  return write_file_atomic(target, *text);
}

// Renames the file to "<path>.corrupt", or "<path>.corrupt.<pid>" when that
// name is taken, and answers the name it now has; none when the rename
// failed (which is otherwise ignored).
std::optional<std::filesystem::path> quarantine_corrupt_file(const std::filesystem::path& path);

// What loading a document found.
enum class LoadState {
  loaded,
  missing,      // no file: the caller's fallback applies and may be written
  unreadable,   // the file exists but could not be read: reported, left untouched
  quarantined,  // the file did not parse: reported and renamed aside
};

template <typename T>
struct Loaded {
  LoadState state = LoadState::missing;
  std::optional<T> value;
  std::string problem;  // what went wrong for unreadable and quarantined
  std::optional<std::filesystem::path> set_aside;  // where a quarantined file went

  // True when a fallback may be written over the path: nothing is there any more.
  bool may_write_fallback() const { return state == LoadState::missing || state == LoadState::quarantined; }
};

// Reads the whole file. Not-found gives `missing` silently; any other read
// failure is reported on standard error and gives `unreadable`.
struct ReadOutcome {
  LoadState state;
  std::string bytes;
  std::error_code error;
};
ReadOutcome read_document_bytes(const std::filesystem::path& path);

// "[novra-stores] <path> is corrupt (<error>); quarantining" on standard error.
void report_corrupt(const std::filesystem::path& path, std::string_view error);

// The load rule: read, parse strictly with `read`, report and quarantine an
// unparsable document.
template <typename F>
auto load_document(const std::filesystem::path& path, F&& read)
    -> Loaded<typename decltype(read(std::declval<core::json::ValueRef>()))::value_type> {
  using T = typename decltype(read(std::declval<core::json::ValueRef>()))::value_type;
  Loaded<T> out;
  ReadOutcome raw = read_document_bytes(path);
  out.state = raw.state;
  if (raw.state != LoadState::loaded) {
    if (raw.state == LoadState::unreadable) out.problem = raw.error.message();
    return out;
  }
  auto value = core::json::read_text(std::move(raw.bytes), read);
  if (!value) {
    out.problem = value.error().text();
    report_corrupt(path, out.problem);
    out.set_aside = quarantine_corrupt_file(path);
    out.state = LoadState::quarantined;
    return out;
  }
  out.value = std::move(*value);
  return out;
}

// The last component as text; none without a name or when it is not UTF-8.
std::optional<std::string> file_name_text(const std::filesystem::path& path);

}  // namespace novra::stores
