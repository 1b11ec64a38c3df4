/*
 * Runs a TLS WebSocket server on the loopback address that speaks enough of the Phoenix channel
 * protocol to answer joins and heartbeats. A single io thread accepts sockets and drives a Session
 * for each: TLS handshake, upgrade request, then a loop that records each frame, answers it and
 * reads the next. Test threads set switches and read copies of the records under State's mutex.
 * Whatever touches the live session is posted to the io thread instead, so sessions need no lock
 * of their own.
 */
#include "tests/fake_realtime/fake_realtime.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "testing/loopback_https_server.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

struct Session;

struct FakeRealtime::State {
  // Members are built in this order: the identity is made with `dir`, and the acceptor needs `io`.
  ScratchDir dir;
  TlsIdentity identity = make_test_tls_identity(dir);
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mutex;  // guards what follows
  // Signalled for each recorded frame and each finished WebSocket handshake.
  mutable std::condition_variable changed;
  std::vector<json> frames;
  std::vector<std::string> handshakes;
  // A topic that is present is denied; its value is the reason to send, or empty for a denial
  // without one.
  std::map<std::string, std::optional<std::string>> denied;
  // HTTP status to answer upgrades with; 0 lets them through.
  int refuse_status = 0;
  bool stall = false;
  // Counts TCP connections, including those later stalled or refused.
  std::size_t accepted = 0;
  std::shared_ptr<Session> current;  // io thread only
  // Holds the only lasting reference to these sessions; without it they would be destroyed and
  // their sockets closed.
  std::vector<std::shared_ptr<Session>> stalled;

  void accept();
  void record(json frame) {
    std::lock_guard lock(mutex);
    frames.push_back(std::move(frame));
    changed.notify_all();
  }
};

// Each pending operation captures a shared pointer to its session, so a session lives as long as
// it has work outstanding or State holds it, and goes away by itself after a failure.
struct Session : std::enable_shared_from_this<Session> {
  Session(tcp::socket socket, FakeRealtime::State& s) : state(s), ws(std::move(socket), s.tls) {}

  FakeRealtime::State& state;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
  beast::flat_buffer buffer;
  http::request<http::string_body> upgrade;
  std::deque<std::string> outbox;
  bool open = false;

  void start() {
    {
      // The switch is read once per connection, so turning it off later does not revive sessions
      // already held.
      std::lock_guard lock(state.mutex);
      if (state.stall) {
        state.stalled.push_back(shared_from_this());  // the socket stays open, no handshake ever comes
        return;
      }
    }
    auto self = shared_from_this();
    ws.next_layer().async_handshake(asio::ssl::stream_base::server, [self](beast::error_code ec) {
      if (ec) return;
      // The upgrade request is read as plain HTTP first, so that it can be refused with a status
      // and its target recorded; async_accept then continues from the parsed request.
      http::async_read(self->ws.next_layer(), self->buffer, self->upgrade, [self](beast::error_code e, std::size_t) {
        if (e) return;
        int refuse = 0;
        {
          std::lock_guard lock(self->state.mutex);
          refuse = self->state.refuse_status;
        }
        if (refuse) {
          auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(refuse), 11);
          res->body() = "refused";
          res->prepare_payload();
          // The handler captures the response because it must outlive the asynchronous write.
          // Nothing is started afterwards, so the session ends and its connection closes.
          http::async_write(self->ws.next_layer(), *res, [self, res](beast::error_code, std::size_t) {});
          return;
        }
        self->ws.async_accept(self->upgrade, [self](beast::error_code ae) {
          if (ae) return;
          {
            // A test woken here may push at once: the push is queued on the io thread and runs
            // after this handler returns, when `current` is already set.
            std::lock_guard lock(self->state.mutex);
            self->state.handshakes.push_back(std::string(self->upgrade.target()));
            self->state.changed.notify_all();
          }
          self->open = true;
          self->state.current = self;
          self->read();
        });
      });
    });
  }

  void read() {
    auto self = shared_from_this();
    ws.async_read(buffer, [self](beast::error_code ec, std::size_t) {
      if (ec) {
        self->open = false;
        return;
      }
      std::string text = beast::buffers_to_string(self->buffer.data());
      // async_read appends to the buffer, so without this the next message would arrive with this
      // one in front of it.
      self->buffer.consume(self->buffer.size());
      // With exceptions off, malformed text gives a discarded value, which is still recorded but
      // which answer ignores as it is no object.
      json frame = json::parse(text, nullptr, false);
      // Recorded before the answer goes out, so a client that has its reply can rely on the frame
      // being listed.
      self->state.record(frame);
      self->answer(frame);
      self->read();
    });
  }

  // The reply echoes topic, ref and join_ref so the client can match it to its request. Events
  // other than heartbeat and phx_join get no reply.
  void answer(const json& frame) {
    if (!frame.is_object()) return;
    std::string event = frame.value("event", "");
    json reply = {{"topic", frame.value("topic", "")}, {"event", "phx_reply"}, {"ref", frame.value("ref", json())}};
    if (frame.contains("join_ref")) reply["join_ref"] = frame["join_ref"];
    if (event == "heartbeat") {
      reply["payload"] = {{"status", "ok"}, {"response", json::object()}};
      return send(reply.dump());
    }
    if (event != "phx_join") return;
    // The outer optional says whether the topic is denied, the inner one whether there is a
    // reason. Assigning an empty reason still sets the outer one, giving status "error" with an
    // empty response.
    std::optional<std::optional<std::string>> denial;
    {
      std::lock_guard lock(state.mutex);
      if (auto it = state.denied.find(frame.value("topic", "")); it != state.denied.end()) denial = it->second;
    }
    if (!denial) {
      reply["payload"] = {{"status", "ok"}, {"response", {{"postgres_changes", json::array()}}}};
    } else {
      json response = json::object();
      if (*denial) response["reason"] = **denial;
      reply["payload"] = {{"status", "error"}, {"response", response}};
    }
    send(reply.dump());
  }

  // Beast allows one write at a time on a stream. A size of 1 means nothing is in flight, so
  // writing starts; otherwise the running write picks the text up when it completes.
  void send(std::string text) {
    outbox.push_back(std::move(text));
    if (outbox.size() == 1) write_next();
  }
  void write_next() {
    auto self = shared_from_this();
    // The text stays at the front until the write is done, because the buffer only points at it;
    // adding to the back of a deque does not move it.
    ws.async_write(asio::buffer(outbox.front()), [self](beast::error_code ec, std::size_t) {
      self->outbox.pop_front();
      if (!ec && !self->outbox.empty()) self->write_next();
    });
  }
};

// The handler holds the state by address: the state owns the io_context that
// keeps pending handlers, and the destructor joins the io thread first.
void FakeRealtime::State::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    // Closing the acceptor arrives here as an error and ends the chain of accepts.
    if (ec) return;
    {
      std::lock_guard lock(mutex);
      ++accepted;
    }
    auto session = std::make_shared<Session>(std::move(socket), *this);
    session->start();
    accept();
  });
}

FakeRealtime::FakeRealtime() : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.tls.use_certificate_chain_file(s.identity.certificate.string());
  s.tls.use_private_key_file(s.identity.private_key.string(), asio::ssl::context::pem);
  // Port 0 lets the system pick a free port, which is read back once the socket is bound.
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
  s.acceptor.open(at.protocol());
  s.acceptor.set_option(tcp::acceptor::reuse_address(true));
  s.acceptor.bind(at);
  s.acceptor.listen();
  s.port = s.acceptor.local_endpoint().port();
  // Queued before the thread starts, since io.run returns at once when there is no work.
  s.accept();
  s.thread = std::thread([&s] { s.io.run(); });
}

FakeRealtime::~FakeRealtime() {
  // The cleanup runs on the io thread, which owns `current`; the join then ensures no handler is
  // still using the state when it is released.
  asio::post(state_->io, [s = state_.get()] {
    beast::error_code ignored;
    s->acceptor.close(ignored);
    s->current.reset();
    s->stalled.clear();
    s->io.stop();
  });
  state_->thread.join();
}

std::string FakeRealtime::base_url() const { return "https://127.0.0.1:" + std::to_string(state_->port); }
const std::filesystem::path& FakeRealtime::ca_file() const { return state_->identity.certificate; }

// Affects joins that arrive from now on; a topic already joined is left alone.
void FakeRealtime::deny(const std::string& topic, std::optional<std::string> reason) {
  std::lock_guard lock(state_->mutex);
  state_->denied[topic] = std::move(reason);
}
void FakeRealtime::refuse_handshakes(int status) {
  std::lock_guard lock(state_->mutex);
  state_->refuse_status = status;
}
void FakeRealtime::stall_tls(bool stall) {
  std::lock_guard lock(state_->mutex);
  state_->stall = stall;
}

void FakeRealtime::push(const json& frame) {
  // The frame is turned into text on the caller's thread. With no open session it is dropped
  // without a sign to the caller.
  asio::post(state_->io, [s = state_.get(), text = frame.dump()] {
    if (s->current && s->current->open) s->current->send(text);
  });
}
void FakeRealtime::close_connection() {
  asio::post(state_->io, [s = state_.get()] {
    if (!s->current) return;
    // The local copy keeps the session alive until the closing handshake ends, while clearing
    // `current` makes later pushes go nowhere.
    auto session = s->current;
    s->current.reset();
    session->ws.async_close(websocket::close_code::normal, [session](beast::error_code) {});
  });
}
void FakeRealtime::cut_connection() {
  asio::post(state_->io, [s = state_.get()] {
    if (!s->current) return;
    // Closes the TCP socket directly, with no WebSocket close frame or TLS shutdown, so the client
    // sees a lost connection.
    beast::get_lowest_layer(s->current->ws).close();
    s->current.reset();
  });
}

std::vector<json> FakeRealtime::frames() const {
  std::lock_guard lock(state_->mutex);
  return state_->frames;
}
std::vector<std::string> FakeRealtime::handshakes() const {
  std::lock_guard lock(state_->mutex);
  return state_->handshakes;
}
std::size_t FakeRealtime::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

bool FakeRealtime::wait_for(const std::function<bool(const std::vector<json>&)>& ready,
                            std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // `ready` is tried before waiting, so frames already recorded count, and false means the limit
  // passed. It runs with the mutex held and must not call frames, handshakes or connections, which
  // lock it again.
  return state_->changed.wait_for(lock, limit, [&] { return ready(state_->frames); });
}

}  // namespace novra::testing
