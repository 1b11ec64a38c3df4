/*
 * Answers whether a host may be reached by lower-casing the entries once, on construction, and the
 * queried name on every check, so the matching itself is a plain byte comparison.
 */
#include "novra-plugins/abi/http_allow_list.hpp"

#include <algorithm>
#include <cctype>

namespace novra::plugins::abi {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

HttpAllowList::HttpAllowList(std::vector<std::string> hosts) {
  for (auto& h : hosts) hosts_.push_back(lower(h));
}

bool HttpAllowList::allows(std::string_view host) const {
  if (host.empty()) return false;
  std::string name = lower(host);
  // A fully qualified name with its trailing dot is the same host.
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  for (const auto& entry : hosts_) {
    if (entry.empty()) continue;
    if (entry.starts_with("*.")) {
      // The kept dot forces a label boundary: "a.example.com" ends with ".example.com" and passes,
      // while "badexample.com" does not.
      std::string_view domain = std::string_view(entry).substr(1);  // ".example.com"
      if (name.size() > domain.size() && name.ends_with(domain)) return true;
      continue;
    }
    if (entry == name) return true;
  }
  return false;
}

}  // namespace novra::plugins::abi
