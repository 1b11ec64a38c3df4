#pragma once
// One company of the cloud as its database functions keep it: members with
// their profiles, private records and roles; teams and sub-teams with their
// leads; categories, ranks, skill categories, tags and people's skills; the
// company's chips with their access grants and people's chip settings; chip
// data access lists; flow ownership; the flow chip's members, documents and
// unreferenced files (through "flow_http"); contracts (through
// "papers_http"); government forms; assistants' access; support tickets.
// The company requests are FakeCompanyDesk's.
// The functions apply the rules the real backend does: the caller must be a
// member of `p_org` (42501), writes of administration need the "admin" role
// (42501), required arguments and their types are checked (22023), names
// are unique (23505), references must exist (23503 for grants and tags,
// P0002 for the record acted on), and business rules refuse with P0001.
#include <memory>
#include <string>

namespace novra::testing {

class FakeCloud;

class FakeCompany {
 public:
  // Registers the company's functions on `cloud` for the company `org_id`.
  FakeCompany(FakeCloud& cloud, std::string org_id);
  ~FakeCompany();
  FakeCompany(const FakeCompany&) = delete;
  FakeCompany& operator=(const FakeCompany&) = delete;

  // The cloud user `user_id` is the member `handle` with `role` ("admin" or
  // "member"). The first member added owns the flow chip.
  void add_member(const std::string& user_id, const std::string& handle, const std::string& role);
  // The role of the cloud user `user_id` in the company `org_id`, "" when
  // they are not a member of it; the company requests' desk asks it.
  std::string role_of(const std::string& user_id, const std::string& org_id) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace novra::testing
