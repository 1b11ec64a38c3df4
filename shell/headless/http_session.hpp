#pragma once
// One HTTP connection of the headless endpoint: token and host checks,
// /login, /ipc/<command>, /events and the schemes.
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "shell/headless/core.hpp"

namespace novra::shell::headless {

void serve_http(boost::asio::ip::tcp::socket socket, std::shared_ptr<Core> core);

}  // namespace novra::shell::headless
