/*
 * Keeps JSON documents on disk, one file to a document, and reads, writes, deletes and lists them.
 * The store calls first turn the names they are given into a path and refuse a bad segment before
 * they touch the disk. Single reads and listings share read_doc_text and parse_doc, so both tell a
 * missing file, a folder in a document's place and bad JSON apart in the same way. Nothing is
 * cached or locked here: a call sees the disk as it is at that moment, and a listing has to cope
 * with files that vanish while it runs.
 */
#include "novra-caps/data_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include <fmt/format.h>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-core/name_rules.hpp"
#include "novra-stores/document.hpp"
#include "platform/atomic_write.hpp"
#include "platform/unique_fd.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::caps {
namespace {

std::expected<std::filesystem::path, CapError> collection_dir(const std::filesystem::path& base, std::string_view plugin_id,
                                                              std::string_view collection) {
  // Names are checked before they are joined, because path's operator/ drops the left side when
  // the right side is absolute. The first bad name is the one reported, plugin_id before
  // collection.
  for (std::string_view s : {plugin_id, collection})
    if (!core::valid_name_segment(s)) return std::unexpected(CapError::denied("invalid data segment " + std::string(s)));
  return base / std::string(plugin_id) / "data" / std::string(collection);
}

// With base "/d", plugin "p", collection "c" and id "x" this gives /d/p/data/c/x.json. The id is
// checked first, so a bad id is reported even when the other names are bad too.
std::expected<std::filesystem::path, CapError> doc_path(const std::filesystem::path& base, std::string_view plugin_id,
                                                        std::string_view collection, std::string_view id) {
  if (!core::valid_name_segment(id)) return std::unexpected(CapError::denied("invalid data segment " + std::string(id)));
  auto dir = TRY(collection_dir(base, plugin_id, collection));
  return dir / (std::string(id) + ".json");
}

// File errors name the document and where it lies, so that a chip's
// failing listing says which file to look at.
CapError doc_error(std::string_view id, const std::filesystem::path& path, std::string_view what) {
  return CapError::io(fmt::format("doc {} at {} {}", id, path.string(), what));
}
// The same message with the system's reason added; `error` is an errno number.
CapError doc_error(std::string_view id, const std::filesystem::path& path, std::string_view what, int error) {
  return CapError::io(fmt::format("doc {} at {} {}: {}", id, path.string(), what, std::strerror(error)));
}
CapError folder_in_place_of(std::string_view id, const std::filesystem::path& path) {
  return doc_error(id, path, "is a folder where the document should be");
}

// Used after a failed write or unlink, to explain the failure. It follows links, and a path that
// cannot be examined counts as no folder.
bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The text of one document; nothing when it does not exist.
std::expected<std::optional<std::string>, CapError> read_doc_text(const std::filesystem::path& path, std::string_view id) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // A missing collection folder gives ENOENT as well, so it too reads as "no document".
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(doc_error(id, path, "cannot be read", errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(doc_error(id, path, "cannot be read", errno));
  // Opening a folder with O_RDONLY succeeds, so without this check the failure would surface in
  // read() with a less helpful message.
  if (S_ISDIR(st.st_mode)) return std::unexpected(folder_in_place_of(id, path));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal that interrupts the read before data arrives is no error; the same read is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(doc_error(id, path, "cannot be read", errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // An empty file yields an empty string, not an empty optional, so it goes on to the parser and
  // is not taken for a missing document.
  return std::optional<std::string>(std::move(text));
}

std::expected<nlohmann::json, CapError> parse_doc(std::string text, std::string_view id) {
  auto value = core::json::read_text(std::move(text), core::json::read_free_value);
  if (!value) return std::unexpected(CapError::io("doc " + std::string(id) + " is not valid JSON: " + value.error().text()));
  return std::move(*value);
}

// Reads and parses one document; nothing when it does not exist.
std::expected<std::optional<nlohmann::json>, CapError> read_doc(const std::filesystem::path& path, std::string_view id) {
  auto text = TRY(read_doc_text(path, id));
  if (!text) return std::optional<nlohmann::json>{};
  auto value = TRY(parse_doc(std::move(*text), id));
  return std::optional<nlohmann::json>(std::move(value));
}

CapError listing_error(std::string_view collection, const std::filesystem::path& dir, const std::error_code& ec) {
  return CapError::io(fmt::format("collection {} at {} cannot be listed: {}", collection, dir.string(), ec.message()));
}

// The listing of both queries; with `damaged`, documents that fail to read
// or parse are reported there (the unparsable ones renamed aside) instead of
// failing the listing.
std::expected<std::vector<DataDoc>, CapError> query_docs(const std::filesystem::path& base, std::string_view plugin_id,
                                                         std::string_view collection, std::vector<DamagedDoc>* damaged) {
  auto dir = TRY(collection_dir(base, plugin_id, collection));
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) {
    // A collection without a folder lists as empty; other failures, such as a plain file in the
    // folder's place, are errors.
    if (ec == std::errc::no_such_file_or_directory) return std::vector<DataDoc>{};
    return std::unexpected(listing_error(collection, dir, ec));
  }
  std::vector<DataDoc> docs;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(listing_error(collection, dir, ec));
    std::string name = it->path().filename().string();
    // "note.json" has 9 characters and gives the id "note". A file renamed to "note.json.corrupt"
    // no longer ends in ".json" and is passed over from then on.
    if (name.size() < 5 || !name.ends_with(".json")) continue;
    std::string id = name.substr(0, name.size() - 5);
    auto text = read_doc_text(it->path(), id);
    // A document that cannot be read stays where it is, so a salvaging listing reports it again
    // for as long as the failure lasts. A folder named like a document ends up here too.
    if (!text) {
      if (!damaged) return novra::fail(text.error());
      damaged->push_back(DamagedDoc{std::move(id), text.error()});
      continue;
    }
    if (!*text) continue;  // removed while listing
    auto body = parse_doc(std::move(**text), id);
    if (!body) {
      if (!damaged) return novra::fail(body.error());
      stores::quarantine_corrupt_file(it->path());
      damaged->push_back(DamagedDoc{std::move(id), body.error()});
      continue;
    }
    docs.push_back(DataDoc{std::move(id), std::move(*body)});
  }
  // A failed increment turns the iterator into the end iterator and the loop stops, so without
  // this check a listing that broke off would pass for a complete one. Entries already put in
  // `damaged` stay there, unsorted.
  if (ec) return std::unexpected(listing_error(collection, dir, ec));
  // The file system gives names in no particular order. Sorting goes by id, not by file name: "a"
  // comes before "a-b", although "a-b.json" sorts before "a.json".
  std::stable_sort(docs.begin(), docs.end(), [](const DataDoc& a, const DataDoc& b) { return a.id < b.id; });
  if (damaged)
    std::stable_sort(damaged->begin(), damaged->end(), [](const DamagedDoc& a, const DamagedDoc& b) { return a.id < b.id; });
  return docs;
}

}  // namespace

// Two underscores are needed: "_x" is an ordinary collection. The store functions below do not ask
// this, so keeping chips from writing such collections is up to the callers.
bool reserved_collection(std::string_view collection) { return collection.starts_with("__"); }

// A value that cannot be encoded comes out as "null", so the result does not show the failure.
// data_store_put runs the writer itself because it has to report one.
std::string compact_json(const nlohmann::json& value) {
  core::json::Writer w(core::json::Style::Compact);
  w.free_value(value);
  return std::move(w).finish().value_or("null");
}

// An empty optional means there is no document; a document whose text is null comes back as an
// optional holding a JSON null.
std::expected<std::optional<nlohmann::json>, CapError> data_store_get(const std::filesystem::path& base,
                                                                     std::string_view plugin_id,
                                                                     std::string_view collection, std::string_view id) {
  auto path = TRY(doc_path(base, plugin_id, collection, id));
  return read_doc(path, id);
}

// Path, encoding and size are checked before the write begins, so a refused body leaves the stored
// document as it was.
std::expected<void, CapError> data_store_put(const std::filesystem::path& base, std::string_view plugin_id,
                                             std::string_view collection, std::string_view id,
                                             const nlohmann::json& body) {
  auto path = TRY(doc_path(base, plugin_id, collection, id));
  core::json::Writer w(core::json::Style::Compact);
  w.free_value(body);
  auto text = std::move(w).finish();
  if (!text) return std::unexpected(CapError::io("encode: " + text.error().text));
  // The limit is 8 * 1,048,576 = 8,388,608 bytes of encoded text; a text of exactly that size is
  // still accepted.
  if (text->size() > kMaxDocumentBytes)
    return std::unexpected(CapError::invalid(fmt::format(
        "a document holds at most {} bytes of JSON; this one has {}", kMaxDocumentBytes, text->size())));
  platform::AtomicWriteOptions options;
  options.unique_temp_name = true;  // pages and back ends may write one document at once
  auto written = platform::write_file_atomic(path, *text, options);
  if (written) return {};
  // Asked after the write has failed, to name the likely cause instead of the bare system error.
  if (is_folder(path)) return std::unexpected(folder_in_place_of(id, path));
  return std::unexpected(doc_error(id, path, "cannot be written", written.error().error.value()));
}

std::expected<bool, CapError> data_store_delete(const std::filesystem::path& base, std::string_view plugin_id,
                                                std::string_view collection, std::string_view id) {
  auto path = TRY(doc_path(base, plugin_id, collection, id));
  // unlink, not remove: an empty folder in the document's place is no document to delete.
  if (::unlink(path.c_str()) == 0) return true;
  // Deleting what is not there is no error: false tells the caller that nothing was removed.
  if (errno == ENOENT) return false;
  // Linux answers EISDIR when unlink meets a folder; systems that answer EPERM, as POSIX has it,
  // are covered by the second test.
  if (errno == EISDIR || is_folder(path)) return std::unexpected(folder_in_place_of(id, path));
  return std::unexpected(doc_error(id, path, "cannot be removed", errno));
}

// The strict listing: the first document that cannot be read or parsed fails the whole call, and
// no file is renamed.
std::expected<std::vector<DataDoc>, CapError> data_store_query(const std::filesystem::path& base,
                                                               std::string_view plugin_id,
                                                               std::string_view collection) {
  return query_docs(base, plugin_id, collection, nullptr);
}

// New entries are appended to `damaged` without clearing it, and the sort covers the whole vector,
// so pass an empty one to get this listing's entries alone.
std::expected<std::vector<DataDoc>, CapError> data_store_query_salvage(const std::filesystem::path& base,
                                                                       std::string_view plugin_id,
                                                                       std::string_view collection,
                                                                       std::vector<DamagedDoc>& damaged) {
  return query_docs(base, plugin_id, collection, &damaged);
}

// Documents keep the order of the vector, and no documents give "[]". That is also the result when
// the encoding fails.
std::string serialize_data_docs(const std::vector<DataDoc>& docs) {
  core::json::Writer w(core::json::Style::Compact);
  w.begin_array();
  for (const DataDoc& d : docs) w.begin_object().member("id", d.id).key("body").free_value(d.body).end_object();
  w.end_array();
  return std::move(w).finish().value_or("[]");
}

}  // namespace novra::caps
