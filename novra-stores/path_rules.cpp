/*
 * Compares, tests and sorts paths by their components, and lists a folder's entries by name
 * prefix. The comparisons share components(), which works on the text alone: links and ".." parts
 * are not resolved and the disk is not read. Only list_product_entries touches the file system.
 */
#include "novra-stores/path_rules.hpp"

#include <algorithm>
#include <string>

#include "novra-core/text.hpp"
#include "novra-stores/document.hpp"

namespace novra::stores {
namespace {
// Components without empty and "." parts (a leading "." of a relative path stays).
std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    std::string s = part.string();
    if (s.empty()) continue;
    if (s == "." && !out.empty()) continue;
    out.push_back(std::move(s));
  }
  return out;
}
}  // namespace

bool path_equal(const std::filesystem::path& a, const std::filesystem::path& b) { return components(a) == components(b); }

bool path_list_contains(const std::filesystem::path& p, const std::vector<std::filesystem::path>& list) {
  return std::any_of(list.begin(), list.end(), [&](const auto& q) { return path_equal(p, q); });
}

bool path_inside(const std::filesystem::path& p, const std::filesystem::path& folder) {
  auto pc = components(p);
  auto fc = components(folder);
  // The size test keeps std::equal from running past the end of pc. Whole components are compared,
  // so /a/bc is not inside /a/b.
  return fc.size() <= pc.size() && std::equal(fc.begin(), fc.end(), pc.begin());
}

void sort_paths(std::vector<std::filesystem::path>& paths) {
  // /a/b sorts before /a-b, because the component "a" is a prefix of "a-b"; compared as plain text
  // the order would be reversed.
  std::stable_sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return components(a) < components(b); });
}

std::vector<std::filesystem::path> list_product_entries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    auto name = file_name_text(it->path());
    if (!name || name->size() < 6) continue;
    if (core::ascii_lower(name->substr(0, 6)) == "novra-") out.push_back(it->path());
  }
  return out;
}

}  // namespace novra::stores
