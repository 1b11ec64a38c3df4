#pragma once
// POST /v1/me/password as the team server answers it, over one account's
// stored password and its "must change" mark.
#include <string>
#include <string_view>

#include "tests/fake_team_server/fake_team_server.hpp"

namespace novra::testing {

// 204 once the password is changed (the mark cleared); 400 for a body
// without both passwords, a new one under 6 characters or equal to the old;
// 403 when the old password is not the stored one.
TeamServerReply change_password(std::string_view body, std::string& password, bool& must_change);

}  // namespace novra::testing
