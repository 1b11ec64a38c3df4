/*
 * Turns knowledge documents, their chunks and watched folders into JSON and back, and saves the
 * lists to files. Reading goes from list to record to field, and a date-time goes through one
 * shared parser whose error quotes the text it refused. Saving takes one of two routes: the whole
 * list through `write_document`, or an array joined from element texts made earlier by
 * `knowledge_index_element`. The two routes must give the same layout, so a change to the format
 * of one has to be matched in the other.
 */
#include "novra-stores/knowledge_files.hpp"

#include <fmt/format.h>

#include "novra-stores/document.hpp"

namespace novra::stores {
namespace json = core::json;
using core::DateTime;
using core::KnowledgeChunk;
using core::KnowledgeDocument;
using core::WatchedFolder;

// The type is tested before the text is taken, so a number or null gives a type error and not a
// date error. The parser's reason is put into an error made from `v`, the value at fault.
json::Result<DateTime> read_timestamp(json::ValueRef v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
  std::string_view text = v.as_string();
  auto parsed = core::utc_timestamp_parse(text);
  if (!parsed) return std::unexpected(v.error(fmt::format("invalid ISO-8601 date {}: {}", text, parsed.error().text)));
  return *parsed;
}

// Null becomes an empty optional. A string that is no valid date is still an error and is not
// treated as absent.
json::Result<std::optional<DateTime>> read_timestamp_opt(json::ValueRef v) {
  if (v.is_null()) return std::optional<DateTime>{};
  return std::optional<DateTime>(TRY(read_timestamp(v)));
}

// The documents and the folders both write their dates through here, which keeps `addedAt` and
// `sourceModified` in one layout.
void write_timestamp(json::Writer& w, const DateTime& value) { w.string(core::utc_timestamp_format(value)); }

json::Result<KnowledgeChunk> read_knowledge_chunk(json::ValueRef v) {
  // Each field name stands here, in the reads below and in `write_json`; the three must agree for
  // a saved record to be read back.
  static constexpr std::string_view kFields[] = {"id", "text", "page", "section"};
  auto r = TRY(json::Record::open(v, "KnowledgeChunk", kFields));
  KnowledgeChunk c;
  c.id = TRY(r.required<std::string>("id"));
  c.text = TRY(r.required<std::string>("text"));
  c.page = TRY(r.optional<std::int64_t>("page"));
  c.section = TRY(r.optional<std::string>("section"));
  return c;
}

json::Result<KnowledgeDocument> read_knowledge_document(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"id",         "name",       "addedAt", "pageCount", "chunks",
                                                 "sourcePath", "sourceModified", "folderID", "sourceType", "tags",
                                                 "resource",   "sourceKey",  "sourceHash"};
  auto r = TRY(json::Record::open(v, "KnowledgeDocument", kFields));
  KnowledgeDocument d;
  d.id = TRY(r.required<std::string>("id"));
  d.name = TRY(r.required<std::string>("name"));
  d.addedAt = TRY(r.required_with("addedAt", read_timestamp));
  d.pageCount = TRY(r.required<std::int64_t>("pageCount"));
  // The chunks are a list inside the record, so the reader for a single chunk is wrapped in one
  // for a list. The field is required, but its type allows an empty list.
  d.chunks = TRY(r.required_with("chunks", [](json::ValueRef list) { return json::read_list(list, read_knowledge_chunk); }));
  d.sourcePath = TRY(r.optional<std::string>("sourcePath"));
  d.sourceModified = TRY(r.optional_with("sourceModified", read_timestamp));
  d.folderID = TRY(r.optional<std::string>("folderID"));
  d.sourceType = TRY(r.optional<std::string>("sourceType"));
  d.tags = TRY(r.optional<std::vector<std::string>>("tags"));
  d.resource = TRY(r.optional<std::string>("resource"));
  d.sourceKey = TRY(r.optional<std::string>("sourceKey"));
  d.sourceHash = TRY(r.optional<std::uint64_t>("sourceHash"));
  return d;
}

json::Result<WatchedFolder> read_watched_folder(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"id", "path", "addedAt"};
  auto r = TRY(json::Record::open(v, "WatchedFolder", kFields));
  WatchedFolder f;
  f.id = TRY(r.required<std::string>("id"));
  f.path = TRY(r.required<std::string>("path"));
  f.addedAt = TRY(r.required_with("addedAt", read_timestamp));
  return f;
}

json::Result<std::vector<KnowledgeDocument>> read_knowledge_index(json::ValueRef v) {
  return json::read_list(v, read_knowledge_document);
}

json::Result<std::vector<WatchedFolder>> read_watched_folders(json::ValueRef v) {
  return json::read_list(v, read_watched_folder);
}

std::expected<void, StoreError> knowledge_save_index(const std::vector<KnowledgeDocument>& docs,
                                                     const std::filesystem::path& path) {
  return write_document(path, docs);
}

// Serializes the document on its own, then shifts it to the depth it has inside the array. A
// failure to serialize is returned as a `StoreSerializeError` with the same text.
std::expected<std::string, StoreError> knowledge_index_element(const KnowledgeDocument& doc) {
  auto text = core::json::to_text(doc);
  if (!text) return std::unexpected(StoreSerializeError{text.error().text});
  // One level deeper than on its own: string values hold no raw line feed.
  std::string element;
  // Leaves a sixteenth extra for the added spaces: 1600 bytes of text reserve 1700, enough for 50
  // line feeds. With more lines the string simply grows.
  element.reserve(text->size() + text->size() / 16);
  for (char c : *text) {
    element.push_back(c);
    // Two spaces follow each line feed, so a line indented by two ends up at four and a closing
    // brace at the margin ends up at two. The first line gets none here;
    // `knowledge_save_index_elements` puts them in front when it joins the elements.
    if (c == '\n') element += "  ";
  }
  return element;
}

// Joins the elements without parsing them, so each must already be in the form
// `knowledge_index_element` gives. The views need to stay valid just for the call.
std::expected<void, StoreError> knowledge_save_index_elements(const std::vector<std::string_view>& elements,
                                                              const std::filesystem::path& path) {
  // An empty list is written without a line feed; the general path would give "[", a line feed and
  // "]".
  if (elements.empty()) return write_file_atomic(path, "[]");
  std::size_t size = 2;
  // Four bytes for each element cover the comma, the line feed and two spaces. The first has no
  // comma, which pays for the line feed before the closing bracket, so the sum is exact: elements
  // of 10 and 20 bytes give 2 + 14 + 24 = 40.
  for (std::string_view e : elements) size += e.size() + 4;
  std::string text;
  text.reserve(size);
  text += '[';
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) text += ',';
    text += "\n  ";
    text += elements[i];
  }
  text += "\n]";
  return write_file_atomic(path, text);
}

std::expected<void, StoreError> knowledge_save_folders(const std::vector<WatchedFolder>& folders,
                                                       const std::filesystem::path& path) {
  return write_document(path, folders);
}

}  // namespace novra::stores

namespace novra::core {

void write_json(json::Writer& w, const KnowledgeChunk& c) {
  w.begin_object().member("id", c.id).member("text", c.text).member_opt("page", c.page).member_opt("section", c.section).end_object();
}

void write_json(json::Writer& w, const KnowledgeDocument& d) {
  // `key` leaves the writer waiting for a value, so the timestamp must be written right after it,
  // before any further member.
  w.begin_object().member("id", d.id).member("name", d.name).key("addedAt");
  stores::write_timestamp(w, d.addedAt);
  w.member("pageCount", d.pageCount).member("chunks", d.chunks).member_opt("sourcePath", d.sourcePath);
  // Tested by hand because the date needs its own writer: when it is unset, the key must be left
  // out as well, or it would stand without a value.
  if (d.sourceModified) {
    w.key("sourceModified");
    stores::write_timestamp(w, *d.sourceModified);
  }
  w.member_opt("folderID", d.folderID)
      .member_opt("sourceType", d.sourceType)
      .member_opt("tags", d.tags)
      .member_opt("resource", d.resource)
      .member_opt("sourceKey", d.sourceKey)
      .member_opt("sourceHash", d.sourceHash)
      .end_object();
}

void write_json(json::Writer& w, const WatchedFolder& f) {
  w.begin_object().member("id", f.id).member("path", f.path).key("addedAt");
  stores::write_timestamp(w, f.addedAt);
  w.end_object();
}

}  // namespace novra::core
