#pragma once
// Status lines as error texts give them, from the HTTP layer.
#include "novra-net/http_status.hpp"

namespace novra::app::plugins {

using novra::net::http_reason_phrase;
using novra::net::http_status_text;

}  // namespace novra::app::plugins
