#pragma once
// GET /events once upgraded: the WebSocket on which a page receives its
// hello, the events and its channels' messages.
#include <memory>

#include "shell/headless/beast.hpp"
#include "shell/headless/core.hpp"

namespace novra::shell::headless {

// Takes over the socket of an upgrade request and registers the page in `core`.
void start_page_stream(tcp::socket socket, std::shared_ptr<Core> core, Request upgrade);

}  // namespace novra::shell::headless
