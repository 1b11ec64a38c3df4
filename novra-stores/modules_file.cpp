/*
 * Reads and writes the list of switched-on modules as JSON and supplies a default when the
 * document gives no value. load_modules_file passes read_modules_file to load_document, and that
 * reads each list entry through read_active_module. The write_json overloads write the field names
 * the readers look up, so the two sides have to change together. A loaded ModulesFile can then be
 * reduced to plain ids or searched for one.
 */
#include "novra-stores/modules_file.hpp"

#include "novra-stores/document.hpp"
#include "novra-stores/paths.hpp"

namespace novra::stores {
namespace json = core::json;

ActiveModuleField active_module_field(std::string_view name) {
  if (name == "id") return ActiveModuleField::id;
  if (name == "config") return ActiveModuleField::config;
  return ActiveModuleField::skip;
}

json::Result<ActiveModule> read_active_module(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"id", "config"};
  auto r = TRY(json::Record::open(v, "ActiveModule", kFields));
  ActiveModule m;
  m.id = TRY(r.required<std::string>("id"));
  m.config = TRY(r.optional<nlohmann::json>("config"));
  return m;
}

json::Result<ModulesFile> read_modules_file(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"modules", "source", "catalogRevision", "updatedAt"};
  auto r = TRY(json::Record::open(v, "ModulesFile", kFields));
  ModulesFile f;
  f.modules = TRY(r.required_with("modules", [](json::ValueRef list) { return json::read_list(list, read_active_module); }));
  f.source = TRY(r.required<std::string>("source"));
  // Earlier builds kept the revision signed and could store a negative one,
  // which names no revision of the catalog.
  const auto revision = r.get("catalogRevision");
  // A missing field leaves nothing to test. The parser holds 7 as unsigned, so it is read below;
  // -1 is a signed integer below zero, so catalogRevision stays empty and the rest of the document
  // still loads. Text is no integer, so it goes on to the typed read.
  const bool negative = revision && revision->json().is_number_integer() && !revision->json().is_number_unsigned() &&
                        revision->json().get<std::int64_t>() < 0;
  if (!negative) f.catalogRevision = TRY(r.optional<std::uint64_t>("catalogRevision"));
  f.updatedAt = TRY(r.or_default<std::int64_t>("updatedAt", 0));
  return f;
}

void write_json(json::Writer& w, const ActiveModule& m) {
  w.begin_object().member("id", m.id).member_opt("config", m.config).end_object();
}

void write_json(json::Writer& w, const ModulesFile& f) {
  w.begin_object()
      .member("modules", f.modules)
      .member("source", f.source)
      .member_opt("catalogRevision", f.catalogRevision)
      .member("updatedAt", f.updatedAt)
      .end_object();
}

std::expected<void, StoreError> write_modules_file(const ModulesFile& file, const std::filesystem::path& path) {
  return write_document(path, file);
}

// The graph module is on only when the knowledge folder beside the modules file has at least one
// entry; a missing, empty or unreadable folder gives an empty list. A bare file name has no
// parent, so the folder under the data root is used instead.
ModulesFile default_modules_file(const std::filesystem::path& modules_path) {
  std::filesystem::path knowledge =
      modules_path.has_parent_path() ? modules_path.parent_path() / "knowledge" : data_root() / "knowledge";
  ModulesFile f;
  f.source = "local";
  std::error_code ec;
  std::filesystem::directory_iterator it(knowledge, ec);
  if (!ec && it != std::filesystem::directory_iterator()) f.modules.push_back(ActiveModule{"graph", std::nullopt});
  return f;
}

LoadedModules load_modules_file(const std::filesystem::path& path) {
  auto loaded = load_document(path, read_modules_file);
  if (loaded.value) return LoadedModules{std::move(*loaded.value), path};
  ModulesFile fallback = default_modules_file(path);
  // The result is dropped on purpose of the cast: the defaults are returned for this run even when
  // they could not be stored.
  if (loaded.may_write_fallback()) (void)write_modules_file(fallback, path);
  return LoadedModules{std::move(fallback), path};
}

ModulesState modules_file_to_active_set(const ModulesFile& file) {
  ModulesState s;
  // Configs are left out; ids keep their order, repeats included.
  for (const ActiveModule& m : file.modules) s.active.push_back(m.id);
  s.source = file.source;
  s.catalogRevision = file.catalogRevision;
  s.updatedAt = file.updatedAt;
  return s;
}

bool module_is_active(const std::vector<ActiveModule>& modules, std::string_view id) {
  for (const ActiveModule& m : modules)
    if (m.id == id) return true;
  return false;
}

}  // namespace novra::stores
