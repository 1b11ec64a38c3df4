#pragma once
// The host names a plug-in's HTTP requests may reach. An entry is a host
// name compared without regard to letter case ("api.example.com"), or
// "*." and a domain, which takes every name below that domain but not the
// domain itself. Ports are not part of an entry.
#include <string>
#include <string_view>
#include <vector>

namespace novra::plugins::abi {

class HttpAllowList {
 public:
  HttpAllowList() = default;
  explicit HttpAllowList(std::vector<std::string> hosts);

  bool allows(std::string_view host) const;
  bool empty() const { return hosts_.empty(); }

 private:
  std::vector<std::string> hosts_;  // lower-case
};

}  // namespace novra::plugins::abi
