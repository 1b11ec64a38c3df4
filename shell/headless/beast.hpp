#pragma once
// The Beast types of the headless endpoint. Included only by its session
// files, which are the only ones that pay for compiling Beast.
#include <cstdint>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace novra::shell::headless {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

using Request = http::request<http::vector_body<std::uint8_t>>;
using Response = http::response<http::vector_body<std::uint8_t>>;

}  // namespace novra::shell::headless
