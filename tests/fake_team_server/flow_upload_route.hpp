#pragma once
// POST /v1/flow/uploads: a multipart form with one part named "file",
// answered 201 with {name, size} of the file received; 400 with the reason
// for a body that is not such a form.
#include <optional>
#include <string_view>

#include "testing/loopback_http_server.hpp"

namespace novra::testing {

struct TeamServerReply;

std::optional<TeamServerReply> flow_upload_answer(const HttpRequest& r, std::string_view path);

}  // namespace novra::testing
