#pragma once
// Where a chip's files go for one call: the team server, the cloud company
// store, or the company file server (the storage-server session, for chips
// that declare "company" storage).
#include <string>
#include <variant>

#include "novra-core/server_session.hpp"

namespace novra::ingest {

using TeamServerSession = core::ServerSession;

struct TeamServerTarget {
  TeamServerSession session;
};
struct CloudTarget {
  std::string company_id;  // trimmed, never empty
};
struct CompanyServerTarget {
  TeamServerSession session;
};
using IngestTarget = std::variant<TeamServerTarget, CloudTarget, CompanyServerTarget>;

// The session of a team-server or company-server target; none for the cloud.
inline const TeamServerSession* target_session(const IngestTarget& target) {
  if (auto* t = std::get_if<TeamServerTarget>(&target)) return &t->session;
  if (auto* c = std::get_if<CompanyServerTarget>(&target)) return &c->session;
  return nullptr;
}

}  // namespace novra::ingest
