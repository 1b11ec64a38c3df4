#pragma once
// The opener's check of a URL against the scope its family was granted:
// allowed when it matches one "url" pattern of the allow list and none of
// the deny list. Entries without a text "url" match nothing.
#include <string_view>

#include "shell/access/permission_manifest.hpp"

namespace novra::shell::access {

bool url_in_scope(const Scope& scope, std::string_view url);

}  // namespace novra::shell::access
