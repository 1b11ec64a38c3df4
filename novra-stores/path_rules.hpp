#pragma once
// Component-wise path comparisons and the listing of the program's own
// temporary entries.
#include <filesystem>
#include <optional>
#include <vector>

namespace novra::stores {

// Equal under component-wise comparison: repeated separators, "." components
// after the start and a trailing separator make no difference.
bool path_equal(const std::filesystem::path& a, const std::filesystem::path& b);
bool path_list_contains(const std::filesystem::path& p, const std::vector<std::filesystem::path>& list);
// `p` lies inside `folder` (or is it), component by component.
bool path_inside(const std::filesystem::path& p, const std::filesystem::path& folder);
// Ascending by components, names compared by their bytes; stable.
void sort_paths(std::vector<std::filesystem::path>& paths);
// Entries of `folder` whose UTF-8 name, ASCII letters lowered, begins with
// "novra-", in listing order. Unreadable entries and non-UTF-8 names are skipped.
std::vector<std::filesystem::path> list_product_entries(const std::filesystem::path& folder);

}  // namespace novra::stores
