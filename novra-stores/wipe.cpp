/*
 * Builds a list of candidate paths, checks each one against the folders in WipeContext, and
 * removes those that pass. targets only proposes; wipe_local_data decides, so a path added to the
 * list still has to satisfy both the refusal tests and the ownership tests. Each candidate ends up
 * in one outcome of the WipeReport, and a refusal or failure does not stop the rest.
 * merge_wipe_reports joins the results of several passes.
 */
#include "novra-stores/wipe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "novra-core/text.hpp"
#include "novra-stores/document.hpp"
#include "novra-stores/path_rules.hpp"
#include "novra-stores/tree_removal.hpp"
#include "platform/unique_fd.hpp"

namespace novra::stores {
namespace {

// The path as text; bytes that are not UTF-8 become U+FFFD.
std::string display(const std::filesystem::path& p) { return core::utf8_lossy(p.native()); }

// Only the name is lowered, so the prefix must be given in lower case: "Novra-x" matches "novra-",
// but nothing matches "Novra-".
bool lower_starts_with(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && core::ascii_lower(name.substr(0, prefix.size())) == prefix;
}

// "." and ".." parts make a path mean something other than it reads.
bool has_dot_component(const std::filesystem::path& p) {
  for (const auto& part : p)
    if (part == "." || part == "..") return true;
  return false;
}

// The temp folder is shared by every user: only entries this user owns are
// the program's, whatever they are called. Each is looked at without
// following links.
std::vector<std::filesystem::path> own_product_entries(const std::filesystem::path& temp) {
  std::vector<std::filesystem::path> out;
  platform::UniqueFd fd(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return out;
  const uid_t me = ::geteuid();
  for (auto& entry : list_product_entries(temp)) {
    struct stat st;
    // The entry is looked up by name relative to the open folder, and a link is judged by its own
    // owner, not by the owner of what it points to. An entry that cannot be examined is left out.
    if (::fstatat(fd.get(), entry.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == me)
      out.push_back(std::move(entry));
  }
  return out;
}

// The identifier is later used as a file name to recognise the program's folders, so a short or
// path-like one must not count: "com.x" passes with five characters and a dot, while "app",
// ".a.bc" and "a/b.c" do not.
bool identifier_usable(const std::string& id) {
  return id.size() >= 5 && id.find('.') != std::string::npos && id.find('/') == std::string::npos &&
         id.find('\\') == std::string::npos && id.front() != '.';
}

std::vector<std::filesystem::path> targets(const WipeContext& c, bool remove_device) {
  std::vector<std::filesystem::path> list;
  if (remove_device) {
    list.push_back(c.data_root);
    std::vector<std::filesystem::path> named;
    for (const auto* base : {&c.roaming, &c.local, &c.config, &c.cache}) {
      auto p = *base / c.identifier;
      // Several base folders may be the same place on some systems; their shared identifier folder
      // is then listed once.
      if (!path_list_contains(p, named)) named.push_back(p);
    }
    list.insert(list.end(), named.begin(), named.end());
    if (!c.data_root_override) list.push_back(c.local / "Novra" / "dcc-relay.json");
  } else {
    // When the device data stays, only these folders below the data root are proposed, not the
    // root itself.
    for (const char* name : {"plugins-data", "knowledge", "artistvault", "novrasync", "open-files"})
      list.push_back(c.data_root / name);
  }
  // An overridden data root limits the wipe to that root and the identifier folders: the shared
  // temp entries and the relay file are left alone.
  if (!c.data_root_override) {
    auto temps = own_product_entries(c.temp);
    sort_paths(temps);
    list.insert(list.end(), temps.begin(), temps.end());
  }
  // The data root can coincide with an identifier folder, so the joined list is reduced once more,
  // keeping the first occurrence and the order.
  std::vector<std::filesystem::path> unique;
  for (auto& p : list)
    if (!path_list_contains(p, unique)) unique.push_back(std::move(p));
  return unique;
}

}  // namespace

void write_json(core::json::Writer& w, const WipeReport& r) {
  w.begin_object()
      .member("removed", r.removed)
      .member("missing", r.missing)
      .member("failed", r.failed)
      .member("refused", r.refused)
      .member("notes", r.notes)
      .end_object();
}

WipeReport wipe_local_data(const WipeContext& c, bool remove_device) {
  WipeReport report;
  const std::vector<std::filesystem::path> protected_folders = {c.home,  c.roaming, c.local,       c.config,
                                                                c.cache, c.temp,    c.program_data};
  std::vector<std::filesystem::path> bases = {c.home, c.temp, c.roaming, c.local, c.config, c.cache, c.program_data};
  bool root_is_base = false;
  if (auto name = file_name_text(c.data_root); name && core::ascii_lower(*name).find("novra") != std::string::npos &&
                                               c.data_root.is_absolute()) {
    // A data root outside the usual folders may serve as a base, but only if it holds none of the
    // protected folders. A root named "novra" that contained the home folder would fail here.
    root_is_base = std::none_of(protected_folders.begin(), protected_folders.end(),
                                [&](const auto& f) { return path_inside(f, c.data_root); });
  }
  if (root_is_base) bases.push_back(c.data_root);

  for (const auto& p : targets(c, remove_device)) {
    const std::string d = display(p);
    auto name = file_name_text(p);
    // The two path_inside tests run in opposite directions: no protected folder may lie in the
    // target, and the target must lie in at least one base.
    bool refuse = !p.is_absolute() || has_dot_component(p) || !name || !p.has_parent_path() || p.parent_path() == p ||
                  std::any_of(protected_folders.begin(), protected_folders.end(),
                              [&](const auto& f) { return path_inside(f, p); }) ||
                  std::none_of(bases.begin(), bases.end(), [&](const auto& b) { return path_inside(p, b); });
    bool own = false;
    if (!refuse) {
      // Being in a permitted place is not enough; one of four marks must also match. The added dot
      // matters: with the identifier "com.x.app", the name "com.x.app.dev" is accepted and
      // "com.x.apple" is not.
      own = (root_is_base && path_inside(p, c.data_root)) ||
            (identifier_usable(c.identifier) && (*name == c.identifier || name->rfind(c.identifier + ".", 0) == 0)) ||
            (path_equal(p.parent_path(), c.temp) && lower_starts_with(*name, "novra-")) ||
            (*name == "dcc-relay.json" && p.parent_path().filename() == "Novra");
    }
    if (refuse || !own) {
      report.refused.push_back(d);
      continue;
    }
    // Absent targets are only counted, since most systems lack some of them; a failure records the
    // remover's error text instead of the bare path.
    auto removal = remove_path_no_follow(p);
    switch (removal.outcome) {
      case PathRemoval::Outcome::removed: report.removed.push_back(d); break;
      case PathRemoval::Outcome::missing: ++report.missing; break;
      case PathRemoval::Outcome::failed: report.failed.push_back(std::move(removal.error)); break;
    }
  }
  return report;
}

// The second report is taken by value so its strings can be moved; entries already in the first
// keep their place ahead of the added ones.
void merge_wipe_reports(WipeReport& into, WipeReport from) {
  auto append = [](std::vector<std::string>& a, std::vector<std::string>& b) {
    a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
  };
  append(into.removed, from.removed);
  into.missing += from.missing;
  append(into.failed, from.failed);
  append(into.refused, from.refused);
  append(into.notes, from.notes);
}

}  // namespace novra::stores
