/*
 * Serves JSON-RPC over HTTP on a loopback socket, with the socket work and the shared Server state
 * confined to one io context that a single runtime task runs. The caller binds first, which fixes
 * the port, and then hands the listener over; an accept loop and a periodic gate check start as
 * coroutines. Each accepted connection has its own coroutine, which reads a request, checks it,
 * passes the dispatch to the blocking pool and sleeps on a timer until the job is done. Shutdown
 * closes the acceptor and the idle connections and lets busy ones send their answer, after which
 * the io context runs out of work and the task ends.
 */
#include "novra-mcp/http_endpoint.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <array>
#include <limits>
#include <list>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "novra-mcp/rpc_dispatch.hpp"
#include "novra-mcp/session_gate.hpp"
#include "platform/accept_limits.hpp"
#include "platform/runtime.hpp"

namespace novra::mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using json = nlohmann::json;

namespace {

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
constexpr std::string_view kJson = "application/json";
constexpr auto kWatchdogPeriod = std::chrono::seconds(60);
// How often the listener looks at the runtime's abort signal.
constexpr auto kListenerAbortCheck = std::chrono::milliseconds(200);

class AsioListener final : public BoundListener {
 public:
  std::uint16_t port() const override { return port_; }

  // Declared before the acceptor, which is built on it and has to be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // Kept from the bind, so port() still answers for requests that finish after the acceptor was
  // closed.
  std::uint16_t port_ = 0;
};

McpHttpReply text_reply(int status, std::string body) {
  return McpHttpReply{status, std::string(kTextPlain), std::move(body), {}};
}

McpHttpReply dispatch_failed() { return text_reply(500, "dispatch failed"); }

McpHttpReply not_found() { return McpHttpReply{404, {}, {}, {}}; }

McpHttpReply post_only() {
  McpHttpReply r{405, {}, {}, {}};
  r.headers.emplace_back("Allow", "POST");
  return r;
}

McpHttpReply body_failure(int status, const std::string& why) {
  return text_reply(status, "Failed to buffer the request body: " + why);
}

// What the listener shares between its connections and its watchdog.
struct Server {
  std::unique_ptr<AsioListener> listener;
  McpContext* ctx = nullptr;
  std::string token;
  std::shared_ptr<StopFlag> stop;
  McpEndpointLimits limits;

  void log(McpLogLevel level, const std::string& message) const { ctx->host.log(level, message); }

  struct Connection {
    // Points at the stream in the connection coroutine's frame; the coroutine erases this entry
    // before that frame ends.
    beast::tcp_stream* stream = nullptr;
    // True from a header having been read until its answer is sent; shut_down leaves such a
    // connection open.
    bool busy = false;
  };
  // Touched only on the io thread. `open` counts from the accept on, before
  // the connection's own task has started.
  std::list<Connection> connections;
  std::size_t open = 0;
  bool stopping = false;
  std::shared_ptr<asio::steady_timer> watchdog_timer;
  std::shared_ptr<asio::steady_timer> backoff_timer;

  // Runs on the io thread, and may run more than once (stop signal, runtime abort, fatal accept
  // error), since repeating any of its steps changes nothing.
  void shut_down() {
    stopping = true;
    beast::error_code ignored;
    listener->acceptor.close(ignored);
    // Closing an idle socket makes its pending read fail, and its coroutine then erases its own
    // entry. Erasing here would leave that coroutine with an invalid iterator.
    for (auto& c : connections)
      if (!c.busy) c.stream->socket().close(ignored);
    if (watchdog_timer) watchdog_timer->cancel();
    if (backoff_timer) backoff_timer->cancel();
  }
};

// What a blocking job gives back: a value, or the reason it has none.
template <typename T>
struct Finished {
  // Empty means that the job threw or never ran. T may itself be an optional: a dispatch without a
  // reply is a set value that holds an empty optional.
  std::optional<T> value;
  std::string failure = "task dropped";
};

// Wakes the waiting coroutine when the last copy goes: after the blocking
// work has run, or when the pool drops it unrun. It keeps the listener (and
// with it the io context) alive, so that a job that outlives the listener
// never touches a context that is gone; the timer goes before the context.
struct Wake {
  Wake(std::shared_ptr<Server> s, std::shared_ptr<asio::steady_timer> t) : keep(std::move(s)), timer(std::move(t)) {}
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;
  // The last copy may go on a pool thread, while the timer belongs to the io thread, so the cancel
  // is posted to the timer's executor instead of being called here.
  ~Wake() {
    auto t = timer;
    asio::post(t->get_executor(), [t] { t->cancel(); });
  }
  std::shared_ptr<Server> keep;
  std::shared_ptr<asio::steady_timer> timer;
};

// Runs `work` on the blocking pool; `done` is cancelled once it has finished.
template <typename T>
std::shared_ptr<Finished<T>> start_blocking(const std::shared_ptr<Server>& server, std::function<T()> work,
                                            std::shared_ptr<asio::steady_timer> done) {
  // The result and the wake are both captured by the job. The value is written before the job lets
  // go of its wake, so the coroutine finds it complete once it resumes.
  auto finished = std::make_shared<Finished<T>>();
  auto wake = std::make_shared<Wake>(server, std::move(done));
  (void)server->ctx->runtime.run_blocking([work = std::move(work), finished, wake]() mutable {
    try {
      // Exceptions are turned into failure text here because the future that run_blocking returns
      // is discarded.
      finished->value = work();
    } catch (const std::exception& e) {
      finished->failure = e.what();
    } catch (...) {
      finished->failure = "unknown failure";
    }
  });
  return finished;
}

// std::function needs a copyable callable, so the request sits behind a shared_ptr and copies of
// the job share it. The call moves the request out, so a job can be run only once.
std::function<std::optional<json>()> dispatch_job(McpContext* ctx, json request) {
  auto shared = std::make_shared<json>(std::move(request));
  return [ctx, shared] { return mcp_rpc_dispatch(*ctx, std::move(*shared)); };
}

std::function<bool()> gate_job(McpContext* ctx) {
  return [ctx] { return mcp_gate_check(*ctx).has_value(); };
}

template <typename Body>
asio::awaitable<bool> send(beast::tcp_stream& socket, http::response<Body>& res) {
  beast::error_code ec;
  // Sets the length header from the body; without it a client on a kept connection could not tell
  // where the answer ends.
  res.prepare_payload();
  co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

// The response lives in this coroutine's frame until the write completes, and `reply` is a
// reference, so the caller has to keep it alive across the co_await.
asio::awaitable<bool> send_reply(beast::tcp_stream& socket, const McpHttpReply& reply, unsigned version,
                                 bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
  if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
  for (const auto& [name, value] : reply.headers) res.set(name, value);
  res.body() = reply.body;
  res.keep_alive(keep_alive);
  co_return co_await send(socket, res);
}

// Fills exactly one of the two outputs: when `request` stays empty, `reply` is already final and
// nothing is dispatched.
void precheck_into(Server& server, std::optional<std::string_view> authorization, std::optional<std::string_view> host,
                   std::string_view body, McpHttpReply& reply, std::optional<json>& request) {
  auto checked = mcp_http_precheck(*server.ctx->state, server.token, server.listener->port(), authorization, host, body);
  if (auto* early = std::get_if<McpHttpReply>(&checked)) reply = std::move(*early);
  else request = std::move(std::get<json>(checked));
}

void answer_into(const Server& server, const Finished<std::optional<json>>& finished, McpHttpReply& reply) {
  // This tests the outer optional, so only a job that threw or was dropped gives 500; an empty
  // inner optional goes on to mcp_http_answer.
  if (!finished.value) {
    server.log(McpLogLevel::error, "dispatch task failed: " + finished.failure);
    reply = dispatch_failed();
    return;
  }
  reply = mcp_http_answer(*finished.value);
}

// After an answer sent before the request was read whole: stop sending and
// read what the client still sends, so that closing does not reset the
// connection under the answer before the client has read it.
asio::awaitable<void> drain(beast::tcp_stream& socket, std::chrono::milliseconds limit) {
  constexpr std::size_t kDrainLimit = 8 * 1024 * 1024;
  beast::error_code ec;
  socket.socket().shutdown(tcp::socket::shutdown_send, ec);
  // Set once for the whole loop, so a client that trickles bytes cannot extend it. The size bound
  // works beside it: reads of a full 16 KiB reach 8 MiB after 512 rounds.
  socket.expires_after(limit);
  std::array<char, 16384> scratch{};
  std::size_t total = 0;
  while (!ec && total < kDrainLimit) {
    total += co_await socket.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> serve_connection(std::shared_ptr<Server> server, beast::tcp_stream socket) {
  // A list keeps this iterator valid while other connections come and go.
  auto self = server->connections.insert(server->connections.end(), Server::Connection{&socket, false});
  const std::chrono::milliseconds limit = server->limits.read_timeout;
  bool token_shown = false;  // a request of this connection passed the checks
  // Outlives the per-request parser because a read may take in the start of the next request,
  // which the next round then has to find here.
  beast::flat_buffer buffer;
  for (;;) {
    // Catches a stop that came before this connection was listed, or while it was busy and
    // shut_down passed it over.
    if (server->stopping) break;
    http::request_parser<http::string_body> parser;
    // The limit applies once the route is known: a refused path or method
    // gets its own answer whatever the body's size.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    // A client that connects and sends nothing (or too little) may not hold
    // a descriptor for ever: the header, and then the body, each have a time
    // limit; the stream closes the socket when it passes. Until the token
    // has been shown the header's limit is the short one.
    socket.expires_after(token_shown ? limit : server->limits.head_timeout);
    co_await http::async_read_header(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    socket.expires_never();
    if (ec) break;
    self->busy = true;
    auto& header = parser.get();
    const unsigned version = header.version();
    const bool keep_alive = header.keep_alive();
    const std::string target(header.target());
    // The query is not part of the route: "/mcp?x=1" gives "/mcp". Without a "?" find returns npos
    // and substr keeps the whole target.
    const std::string path = target.substr(0, target.find('?'));
    if (path != "/mcp") {
      McpHttpReply r = not_found();
      co_await send_reply(socket, r, version, false);
      // The answer is out, so from here a shutdown may close the socket and cut the drain short.
      self->busy = false;
      co_await drain(socket, limit);
      break;
    }
    if (header.method() != http::verb::post) {
      McpHttpReply r = post_only();
      co_await send_reply(socket, r, version, false);
      self->busy = false;
      co_await drain(socket, limit);
      break;
    }
    // A declared length of 262145 is refused before any more of the body is read, while 262144
    // passes. A chunked body declares no length and is stopped by the parser's own limit during
    // the read.
    const bool announced_too_long = parser.content_length() && *parser.content_length() > kMcpBodyLimit;
    parser.body_limit(kMcpBodyLimit);
    if (!announced_too_long) {
      socket.expires_after(limit);
      co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      socket.expires_never();
    }
    // On a timeout the stream has already closed the socket, so no answer can be sent; this has to
    // come before the general error branch.
    if (ec == beast::error::timeout) break;
    if (announced_too_long || ec == http::error::body_limit) {
      McpHttpReply r = body_failure(413, "length limit exceeded");
      co_await send_reply(socket, r, version, false);
      self->busy = false;
      co_await drain(socket, limit);
      break;
    }
    if (ec) {
      McpHttpReply r = body_failure(400, ec.message());
      co_await send_reply(socket, r, version, false);
      self->busy = false;
      co_await drain(socket, limit);
      break;
    }
    auto& req = parser.get();
    std::optional<std::string_view> authorization;
    // The views point into this round's parser, which stays alive and unchanged through the
    // precheck below.
    if (auto it = req.find(http::field::authorization); it != req.end()) authorization = std::string_view(it->value().data(), it->value().size());
    std::optional<std::string_view> host;
    if (auto it = req.find(http::field::host); it != req.end()) host = std::string_view(it->value().data(), it->value().size());
    McpHttpReply reply;
    std::optional<json> request;
    precheck_into(*server, authorization, host, req.body(), reply, request);
    if (request) {
      // Stays set for the rest of the connection, so later headers get the longer read_timeout
      // even if a later request is refused.
      token_shown = true;
      // With its expiry at the far end of time the timer never fires by itself; only the cancel
      // from Wake ends the wait. The error it reports is therefore the normal outcome and is
      // ignored.
      auto done = std::make_shared<asio::steady_timer>(socket.get_executor(), asio::steady_timer::time_point::max());
      auto finished = start_blocking<std::optional<json>>(server, dispatch_job(server->ctx, std::move(*request)), done);
      beast::error_code waited;
      // Nothing may suspend between starting the job and this wait. The posted cancel can run only
      // once the coroutine yields, so it finds the wait registered even if the job is already
      // done; a cancel that came earlier would be lost and the wait would not end.
      co_await done->async_wait(asio::redirect_error(asio::use_awaitable, waited));
      answer_into(*server, *finished, reply);
    }
    // Read after the dispatch, so a stop that came meanwhile is announced to the client as a
    // closing connection.
    const bool stay = keep_alive && !server->stopping;
    if (!co_await send_reply(socket, reply, version, stay)) break;
    self->busy = false;
    if (!stay) break;
  }
  beast::error_code ignored;
  socket.socket().shutdown(tcp::socket::shutdown_both, ignored);
  socket.close();
  server->connections.erase(self);
  --server->open;
}

asio::awaitable<void> accept_loop(std::shared_ptr<Server> server) {
  server->backoff_timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
  platform::AcceptBackoff backoff({.backoff = server->limits.accept_backoff,
                                   .backoff_max = server->limits.accept_backoff_max});
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await server->listener->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    // Closing the acceptor ends the pending accept with an error; testing the flag first keeps an
    // ordinary stop from being logged as a failure.
    if (server->stopping) co_return;
    if (ec && !platform::accept_can_retry(ec)) {
      server->log(McpLogLevel::error, "app-mcp listener ended: " + ec.message());
      // Takes down the idle connections and the watchdog too, so that the io context can run dry
      // and the owner is told through `ended`.
      server->shut_down();
      co_return;
    }
    if (ec) {
      // The queued connection stays queued; accepting again at once would
      // spin while the descriptors are still gone.
      bool first = false;
      server->backoff_timer->expires_after(backoff.failed(first));
      if (first) server->log(McpLogLevel::warn, "app-mcp accept failed, retrying: " + ec.message());
      beast::error_code waited;
      // A shutdown cancels this wait; the next accept then fails on the closed acceptor and the
      // stopping check ends the loop.
      co_await server->backoff_timer->async_wait(asio::redirect_error(asio::use_awaitable, waited));
      continue;
    }
    if (backoff.succeeded()) server->log(McpLogLevel::info, "app-mcp accepting again");
    if (server->open >= server->limits.max_connections) {
      platform::turn_away_busy(socket.native_handle());
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    // Counted before the coroutine starts, so a burst of accepts cannot pass max_connections;
    // serve_connection gives the place back at its end.
    ++server->open;
    asio::co_spawn(server->listener->io, serve_connection(server, beast::tcp_stream(std::move(socket))), asio::detached);
  }
}

asio::awaitable<void> watchdog(std::shared_ptr<Server> server) {
  auto executor = co_await asio::this_coro::executor;
  server->watchdog_timer = std::make_shared<asio::steady_timer>(executor);
  // Starting from now makes the first gate check run at once. Later ones count from the end of the
  // one before: a check that ends at second 65 is followed by one at second 125.
  auto next = std::chrono::steady_clock::now();
  while (!server->stopping) {
    server->watchdog_timer->expires_at(next);
    beast::error_code ec;
    co_await server->watchdog_timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (server->stopping) break;
    auto done = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    auto finished = start_blocking<bool>(server, gate_job(server->ctx), done);
    beast::error_code waited;
    // A shutdown does not cancel this wait, so the io context stays alive until a running gate
    // check has returned. Its result is not used here.
    co_await done->async_wait(asio::redirect_error(asio::use_awaitable, waited));
    // A late tick is not made up: the next one counts from now.
    next = std::chrono::steady_clock::now() + kWatchdogPeriod;
  }
}

bool visible_ascii(std::string_view v) {
  // Unsigned, so that bytes above 127 compare as large values on platforms where char is signed.
  for (unsigned char c : v)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

}  // namespace

std::expected<std::unique_ptr<BoundListener>, McpError> mcp_listener_bind() {
  auto listener = std::make_unique<AsioListener>();
  beast::error_code ec;
  // Port 0 lets the system choose, so the real number has to be read back after the bind.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  listener->acceptor.open(endpoint.protocol(), ec);
  if (!ec) listener->acceptor.bind(endpoint, ec);
  // From here the system queues incoming connections, so a client that connects before
  // mcp_listener_run starts waits for its turn. Each step runs only if the one before succeeded,
  // so `ec` keeps the first failure.
  if (!ec) listener->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(McpError{"bind 127.0.0.1:0: " + ec.message()});
  auto local = listener->acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(McpError{ec.message()});
  listener->port_ = local.port();
  return std::unique_ptr<BoundListener>(std::move(listener));
}

void mcp_listener_run(std::unique_ptr<BoundListener> listener, McpContext& ctx, std::string token,
                      std::shared_ptr<StopFlag> stop, std::function<void()> ended) {
  auto server = std::make_shared<Server>();
  // The cast is unchecked: the listener must be one that mcp_listener_bind made.
  server->listener.reset(static_cast<AsioListener*>(listener.release()));
  server->ctx = &ctx;
  server->token = std::move(token);
  server->stop = stop;
  // Copied for the run, so a later change to the state's limits does not reach a listener that is
  // already serving.
  server->limits = ctx.state->endpoint_limits;
  auto live = std::make_shared<LiveTask>(ctx.state, true);
  // A task on the runtime: the stop flag ends it, and so does the runtime's
  // shutdown, which then waits for it.
  (void)ctx.runtime.spawn_abortable([server, live, ended = std::move(ended)](const platform::AbortSignal& abort) mutable {
    asio::io_context& io = server->listener->io;
    // The server owns the stop flag and the flag keeps the callback, so a strong pointer in the
    // callback would keep both alive for ever.
    std::weak_ptr<Server> weak = server;
    auto shut_down_later = [weak] {
      // May be called from outside the io thread, so the shutdown itself is posted there, where
      // the connection list may be touched.
      if (auto s = weak.lock())
        asio::post(s->listener->io, [weak] {
          if (auto alive = weak.lock()) alive->shut_down();
        });
    };
    server->stop->on_fire(shut_down_later);
    // Both coroutines are queued before the first run_for, because an io context without work
    // stops at once and the loop below would end.
    asio::co_spawn(io, accept_loop(server), asio::detached);
    asio::co_spawn(io, watchdog(server), asio::detached);
    try {
      bool aborted = false;
      // The context stops by itself when no coroutine or handler is left, which is how a graceful
      // shutdown ends this loop. The short slices exist only to look at the abort signal, and
      // `aborted` keeps the shutdown from being posted again in each slice.
      while (!io.stopped()) {
        io.run_for(kListenerAbortCheck);
        if (!aborted && abort.aborted()) {
          aborted = true;
          shut_down_later();
        }
      }
    } catch (const std::exception& e) {
      server->log(McpLogLevel::error, "app-mcp listener ended: " + std::string(e.what()));
    }
    server->log(McpLogLevel::info, "app-mcp listener closed");
    // Ended without a stop (a serving error, the runtime's shutdown): the
    // owner hears of it, so the status says what is true.
    if (!server->stop->fired() && ended) ended();
    // The io context goes with the listener; nothing may still refer to it.
    server->watchdog_timer.reset();
    server->backoff_timer.reset();
    server.reset();
    // Released last, after the `ended` call and this task's hold on the server.
    live.reset();
  });
}

bool mcp_bearer_matches(std::optional<std::string_view> authorization, std::string_view token) {
  if (!authorization || !visible_ascii(*authorization)) return false;
  std::string_view value = *authorization;
  // Matched exactly, case included, and further blanks around the token are dropped: "Bearer   abc
  // " fits the token "abc", "bearer abc" does not.
  constexpr std::string_view kPrefix = "Bearer ";
  if (value.size() < kPrefix.size() || value.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string_view rest = value.substr(kPrefix.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
  // The loop below indexes both strings by the token's length, so the sizes have to agree first.
  if (rest.size() != token.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    diff |= static_cast<unsigned char>(rest[i]) ^ static_cast<unsigned char>(token[i]);
  return diff == 0;
}

// The comparison is exact and needs the port: for port 5000 "localhost:5000" passes, while
// "localhost" and "LOCALHOST:5000" do not.
bool mcp_host_allowed(std::optional<std::string_view> host, std::uint16_t port) {
  if (!host) return false;
  const std::string suffix = ":" + std::to_string(port);
  for (std::string_view name : {std::string_view("127.0.0.1"), std::string_view("localhost"), std::string_view("[::1]")})
    if (*host == std::string(name) + suffix) return true;
  return false;
}

std::optional<json> mcp_parse_body(std::string_view body) {
  bool too_deep = false;
  // The outermost container is reported at depth 0, so 127 nested arrays end at depth 126 and
  // pass, and a 128th arrives at depth 127 and trips the flag.
  json::parser_callback_t depth_check = [&too_deep](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= kMcpMaxDepth)
      too_deep = true;
    return !too_deep;
  };
  try {
    json value = json::parse(body.begin(), body.end(), depth_check);
    // Returning false from the callback only discards values and does not end the parse, so the
    // flag has to turn the result into a failure.
    if (too_deep) return std::nullopt;
    return value;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::variant<McpHttpReply, json> mcp_http_precheck(const McpState& state, std::string_view token, std::uint16_t port,
                                                   std::optional<std::string_view> authorization,
                                                   std::optional<std::string_view> host, std::string_view body) {
  // The order matters: the body is parsed only after the host, the enabled state and the token
  // have passed. The state is read for each request, so a kept connection gets 404 once the server
  // is switched off.
  if (!mcp_host_allowed(host, port)) return text_reply(403, "invalid Host header");
  if (!state.enabled.load() || !mcp_is_listening(state)) return text_reply(404, "App MCP disabled");
  if (!mcp_bearer_matches(authorization, token)) return text_reply(401, "invalid or missing token");
  auto value = mcp_parse_body(body);
  // Failures from here on are JSON-RPC errors under HTTP 200 with a null id, as no id could be
  // read: "{" gives -32700, and the batch form "[]" gives -32600.
  if (!value) return mcp_http_rpc_error(nullptr, -32700, "Parse error");
  if (!value->is_object()) return mcp_http_rpc_error(nullptr, -32600, "Invalid Request (expected a single JSON-RPC object)");
  return std::move(*value);
}

McpHttpReply mcp_http_answer(const std::optional<json>& reply) {
  // The dispatch had nothing to send back, so the client gets 202 with neither body nor content
  // type.
  if (!reply) return McpHttpReply{202, "", "", {}};
  return McpHttpReply{200, std::string(kJson), mcp_json_text(*reply), {}};
}

McpHttpReply mcp_http_rpc_error(const json& id, std::int64_t code, std::string_view message) {
  return McpHttpReply{200, std::string(kJson), mcp_json_text(mcp_rpc_error(id, code, message)), {}};
}

}  // namespace novra::mcp
