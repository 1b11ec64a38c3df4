/*
 * Serves stream URLs over loopback HTTP with blocking sockets, one accept thread and one thread
 * per connection. Each request is translated into a StreamRequest and planned by
 * stream_protocol_plan, which either gives a finished answer or a plan whose bytes are fetched and
 * written piece by piece. The connection list and the stopping flag are shared under one mutex.
 * Shutdown depends on order: sockets are shut down first, then the accept thread is joined, then
 * the connection threads.
 */
#include "novra-cloud/stream_server.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <limits>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "novra-cloud/download.hpp"
#include "novra-cloud/stream_urls.hpp"

namespace novra::cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr int kIdleSeconds = 60;

void set_read_timeout(tcp::socket& socket) {
  timeval tv{kIdleSeconds, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

// The threads use this object through raw pointers, so it must stay alive until stop() has joined
// them.
struct StreamServer::State {
  ContextLookup lookup;
  // Declared before acceptor, which is constructed from it and must be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accept_thread;

  struct Connection {
    // Shared by the list entry and the connection's thread, so stop() can shut the socket down
    // while the thread is still blocked on it.
    std::shared_ptr<tcp::socket> socket;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  std::mutex mutex;  // guards connections and stopping
  std::list<Connection> connections;
  bool stopping = false;

  void serve(tcp::socket& socket) {
    // Lives outside the loop because a read may already have taken in the start of the next
    // request on a kept-alive connection.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      http::request_parser<http::string_body> parser;
      // A request with a body above 64 KiB makes the read fail, which ends the connection without
      // an answer.
      parser.body_limit(64 * 1024);
      beast::error_code ec;
      http::read(socket, buffer, parser, ec);
      if (ec) return;
      req = parser.release();
      StreamRequest sr;
      sr.url = fmt_url(req.target());
      sr.method = std::string(req.method_string());
      for (const auto& field : req) {
        std::string name(field.name_string());
        // The planner compares header names with lower-case "range", so "Range" has to be folded
        // here. The unsigned cast is needed because std::tolower is undefined for negative char
        // values.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        sr.headers.push_back({std::move(name), std::string(field.value())});
      }
      // The local shared_ptr keeps the context alive until this request is answered, even if the
      // lookup starts returning another one.
      std::shared_ptr<CloudContext> cloud = lookup ? lookup() : nullptr;
      if (!cloud) {
        if (!write_whole(socket, req, stream_empty_response(404))) return;
        continue;
      }
      // A media player that asks without a range learns the file's whole
      // length; the answer is read from the store 8 MiB at a time.
      auto planned = stream_protocol_plan(*cloud, sr, std::numeric_limits<std::uint64_t>::max());
      if (auto* answer = std::get_if<StreamAnswer>(&planned)) {
        if (!write_whole(socket, req, std::move(*answer))) return;
        continue;
      }
      const StreamPlan& plan = std::get<StreamPlan>(planned);
      StreamAnswer head = stream_plan_response(plan);
      // The header goes out alone, with the content-length set by the plan; the body follows as
      // raw writes. For HEAD and for empty files plan.read is false and the header is the whole
      // answer.
      http::response<http::empty_body> res{static_cast<http::status>(head.status), req.version()};
      res.keep_alive(req.keep_alive());
      res.set(http::field::content_type, head.content_type);
      for (const auto& h : head.headers) res.set(h.name, h.value);
      http::response_serializer<http::empty_body> serializer(res);
      http::write_header(socket, serializer, ec);
      if (ec) return;
      if (plan.read)
        for (std::uint64_t first = plan.range.first; first <= plan.range.last; first += kStreamMaxBytes) {
          // Both ends are inclusive, hence the -1. With 8 MiB pieces, bytes 0-19999999 are fetched
          // as 0-8388607, 8388608-16777215 and 16777216-19999999.
          std::uint64_t last = std::min(plan.range.last, first + (kStreamMaxBytes - 1));
          auto bytes = cloud_download_range(*cloud, plan.file, first, last);
          if (!bytes) {
            cloud->warn("cloud.files", "stream range refused: " + bytes.error().message);
            return;  // the announced length cannot be kept: the connection ends
          }
          asio::write(socket, asio::buffer(*bytes), ec);
          if (ec) return;
        }
      if (!res.keep_alive()) return;
    }
  }

  // Returns false when the connection must end, either because the write failed or because the
  // client did not want it kept alive.
  static bool write_whole(tcp::socket& socket, const http::request<http::string_body>& req,
                          StreamAnswer answer) {
    http::response<http::vector_body<std::uint8_t>> res{static_cast<http::status>(answer.status), req.version()};
    res.keep_alive(req.keep_alive());
    if (!answer.content_type.empty()) res.set(http::field::content_type, answer.content_type);
    for (const auto& h : answer.headers) res.set(h.name, h.value);
    res.content_length(answer.body.size());
    res.body() = std::move(answer.body);
    beast::error_code ec;
    http::write(socket, res, ec);
    return !ec && res.keep_alive();
  }

  std::string fmt_url(beast::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(target);
  }

  // Joins the threads of connections that have ended.
  void reap() {
    std::list<Connection> ended;
    {
      std::lock_guard lock(mutex);
      for (auto it = connections.begin(); it != connections.end();) {
        if (it->done->load()) {
          // it++ steps on before the node moves; advancing afterwards would continue inside the
          // ended list.
          ended.splice(ended.end(), connections, it++);
        } else {
          ++it;
        }
      }
    }
    // Joined without the mutex. Setting done is the last thing a thread does, so these joins are
    // short.
    for (auto& c : ended) c.thread.join();
  }

  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      beast::error_code ec;
      acceptor.accept(*socket, ec);
      // Runs only when accept returns, so an ended connection stays listed until the next client
      // arrives or stop() collects it.
      reap();
      if (ec) {
        std::lock_guard lock(mutex);
        if (stopping || ec == asio::error::bad_descriptor || ec == asio::error::operation_aborted) return;
        continue;
      }
      set_read_timeout(*socket);
      std::lock_guard lock(mutex);
      // Tested under the same lock in which stop() sets the flag: a new connection is either
      // listed before stop() walks the list, or dropped here.
      if (stopping) return;
      Connection& c = connections.emplace_back();
      c.socket = socket;
      // The thread holds its own copies of socket and done and never touches the list entry, which
      // reap() may move to another list.
      c.thread = std::thread([this, socket, done = c.done] {
        serve(*socket);
        beast::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        done->store(true);
      });
    }
  }
};

StreamServer::StreamServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::expected<std::unique_ptr<StreamServer>, core::ApiError> StreamServer::start(ContextLookup lookup) {
  auto state = std::make_unique<State>();
  state->lookup = std::move(lookup);
  beast::error_code ec;
  // Port 0 lets the system pick a free port; the real number is known only after bind.
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
  state->acceptor.open(at.protocol(), ec);
  if (!ec) state->acceptor.bind(at, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(core::api_error_io("stream server: " + ec.message()));
  // Must be set before the accept thread starts, since the connection threads read port without a
  // lock.
  state->port = state->acceptor.local_endpoint().port();
  State* s = state.get();
  state->accept_thread = std::thread([s] { s->accept_loop(); });
  return std::unique_ptr<StreamServer>(new StreamServer(std::move(state)));
}

StreamServer::~StreamServer() { stop(); }

std::uint16_t StreamServer::port() const { return state_->port; }

std::string StreamServer::url_prefix() const { return "http://127.0.0.1:" + std::to_string(state_->port) + "/"; }

// A repeated call returns at once. It must not be called from the lookup, which runs on a
// connection thread that would then wait for itself.
void StreamServer::stop() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
    for (auto& c : state_->connections) {
      beast::error_code ignored;
      // Ends blocked reads and writes. A thread busy fetching a range notices only at its next
      // socket operation, so the joins below can wait for that fetch.
      c.socket->shutdown(tcp::socket::shutdown_both, ignored);
    }
  }
  beast::error_code ignored;
  // Wakes the blocked accept: shutdown of a listening socket ends accept() with an error.
  ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
  // Only the accept thread adds or reaps connections, so once it is joined the list can no longer
  // grow.
  if (state_->accept_thread.joinable()) state_->accept_thread.join();
  state_->acceptor.close(ignored);
  std::list<State::Connection> all;
  {
    std::lock_guard lock(state_->mutex);
    all.swap(state_->connections);
  }
  for (auto& c : all)
    if (c.thread.joinable()) c.thread.join();
}

}  // namespace novra::cloud
