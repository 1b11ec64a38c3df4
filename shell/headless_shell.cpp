#include "shell/headless_shell.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "novra-core/hex.hpp"
#include "novra-core/percent_coding.hpp"
#include "novra-core/text.hpp"
#include "platform/private_files.hpp"
#include "shell/ipc_entry_script.hpp"
#include "shell/scheme_url.hpp"

namespace novra::shell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

constexpr std::uint64_t kBodyLimit = 512ull << 20;
constexpr std::string_view kCookieName = "novra_session";

std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  return core::hex_lower(std::span<const std::uint8_t>(bytes));
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}


std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return core::percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    while (part.starts_with(' ')) part.remove_prefix(1);
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

// A payload that is not JSON travels as a JSON string so one bad sender
// cannot break the stream's framing.
std::string as_json(std::string text) {
  if (nlohmann::json::accept(text)) return text;
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string insert_entry_script(std::string html, const std::string& script) {
  const std::string tag = "<script>" + script + "</script>";
  std::string lower = core::ascii_lower(html.substr(0, std::min<std::size_t>(html.size(), 4096)));
  auto head = lower.find("<head");
  if (head != std::string::npos) {
    auto close = lower.find('>', head);
    if (close != std::string::npos) return html.insert(close + 1, tag);
  }
  return tag + html;
}

class WsSession;

// Everything the sessions share with the shell.
struct Core {
  std::string token;
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"
  std::string entry_script;

  std::mutex handlers_mutex;  // guards schemes, ipc, close_handlers, windows
  std::map<std::string, SchemeHandler> schemes;
  IpcHandler ipc;
  std::map<std::string, std::string> windows;  // label -> url
  std::map<std::string, std::function<bool()>> close_handlers;

  std::mutex main_mutex;  // guards main_queue, exiting, exit_code
  std::condition_variable main_wake;
  std::deque<std::function<void()>> main_queue;
  bool exiting = false;
  int exit_code = 0;

  std::mutex pages_mutex;  // guards pages, next_page
  std::map<std::string, std::weak_ptr<WsSession>> pages;
  std::uint64_t next_page = 1;

  void post_main(std::function<void()> work) {
    {
      std::lock_guard lock(main_mutex);
      main_queue.push_back(std::move(work));
    }
    main_wake.notify_one();
  }

  bool authorised(const http::request<http::vector_body<std::uint8_t>>& req) const {
    if (auto it = req.find(http::field::authorization); it != req.end()) {
      std::string_view v(it->value().data(), it->value().size());
      if (v.starts_with("Bearer ") && same_secret(v.substr(7), token)) return true;
    }
    if (auto it = req.find(http::field::cookie); it != req.end()) {
      auto c = cookie_value(std::string_view(it->value().data(), it->value().size()), kCookieName);
      if (c && same_secret(*c, token)) return true;
    }
    return false;
  }

  bool host_ok(const http::request<http::vector_body<std::uint8_t>>& req) const {
    auto it = req.find(http::field::host);
    if (it == req.end()) return false;
    std::string_view v(it->value().data(), it->value().size());
    return v == host || v == "localhost" + host.substr(host.find(':'));
  }

  void send_to_page(const std::string& page, std::string message);
  void broadcast(std::string message);
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, std::shared_ptr<Core> core) : ws_(std::move(socket)), core_(std::move(core)) {}

  void start(http::request<http::vector_body<std::uint8_t>> req) {
    {
      std::lock_guard lock(core_->pages_mutex);
      page_ = fmt::format("p-{}", core_->next_page++);
      core_->pages[page_] = weak_from_this();
    }
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->drop();
      self->send(nlohmann::json{{"kind", "hello"}, {"page", self->page_}}.dump());
      self->read();
    });
  }

  void send(std::string message) {
    net::post(ws_.get_executor(), [self = shared_from_this(), m = std::move(message)]() mutable {
      self->queue_.push_back(std::move(m));
      if (self->queue_.size() == 1) self->write_next();
    });
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->drop();
      self->buffer_.consume(self->buffer_.size());  // pages have nothing to say on this stream
      self->read();
    });
  }
  void write_next() {
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->drop();
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->write_next();
    });
  }
  void drop() {
    std::lock_guard lock(core_->pages_mutex);
    core_->pages.erase(page_);
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<Core> core_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::string page_;
};

void Core::send_to_page(const std::string& page, std::string message) {
  std::shared_ptr<WsSession> s;
  {
    std::lock_guard lock(pages_mutex);
    auto it = pages.find(page);
    if (it != pages.end()) s = it->second.lock();
  }
  if (s) s->send(std::move(message));
}

void Core::broadcast(std::string message) {
  std::vector<std::shared_ptr<WsSession>> all;
  {
    std::lock_guard lock(pages_mutex);
    for (auto& [_, w] : pages) {
      if (auto s = w.lock()) all.push_back(std::move(s));
    }
  }
  for (auto& s : all) s->send(message);
}

class PageChannels : public ChannelPort {
 public:
  PageChannels(std::weak_ptr<Core> core, std::string page) : core_(std::move(core)), page_(std::move(page)) {}
  void send(std::uint64_t channel_id, std::string json_text) override {
    auto core = core_.lock();
    if (!core || page_.empty()) return;
    core->send_to_page(page_, fmt::format(R"({{"kind":"channel","id":{},"payload":{}}})", channel_id,
                                          as_json(std::move(json_text))));
  }

 private:
  std::weak_ptr<Core> core_;
  std::string page_;
};

using Request = http::request<http::vector_body<std::uint8_t>>;
using Response = http::response<http::vector_body<std::uint8_t>>;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<Core> core) : stream_(std::move(socket)), core_(std::move(core)) {}

  void start() { read(); }

 private:
  void read() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(std::chrono::minutes(5));
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->handle(self->parser_->release());
    });
  }

  void reply(Response res) {
    net::post(stream_.get_executor(), [self = shared_from_this(), res = std::move(res)]() mutable {
      auto shared = std::make_shared<Response>(std::move(res));
      shared->prepare_payload();
      http::async_write(self->stream_, *shared, [self, shared](beast::error_code ec, std::size_t) {
        if (ec || !shared->keep_alive()) {
          beast::error_code ignored;
          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
          return;
        }
        self->read();
      });
    });
  }

  Response make(http::status status, std::string_view type, std::string_view body) {
    Response res{status, version_};
    res.set(http::field::content_type, beast::string_view(type.data(), type.size()));
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(keep_alive_);
    res.body().assign(body.begin(), body.end());
    return res;
  }

  void handle(Request req) {
    version_ = req.version();
    keep_alive_ = req.keep_alive();
    if (!core_->host_ok(req)) return reply(make(http::status::forbidden, "text/plain", "unexpected host\n"));
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    std::string_view query = target.find('?') == std::string_view::npos ? "" : target.substr(target.find('?') + 1);

    if (path == "/login" && req.method() == http::verb::get) {
      auto t = query_param(query, "token");
      if (!t || !same_secret(*t, core_->token))
        return reply(make(http::status::unauthorized, "text/plain", "wrong or missing token\n"));
      Response res = make(http::status::see_other, "text/plain", "");
      res.set(http::field::location, "/");
      res.set(http::field::set_cookie,
              fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookieName, core_->token));
      return reply(std::move(res));
    }
    if (!core_->authorised(req)) {
      return reply(make(http::status::unauthorized, "application/json",
                        R"("this endpoint needs its token: open /login?token=<token> from headless.json")"));
    }
    if (path == "/events") {
      if (!websocket::is_upgrade(req)) return reply(make(http::status::bad_request, "text/plain", "upgrade\n"));
      if (!origin_is_ours(req)) return reply(make(http::status::forbidden, "text/plain", "foreign origin\n"));
      std::make_shared<WsSession>(stream_.release_socket(), core_)->start(std::move(req));
      return;
    }
    if (path.starts_with("/ipc/")) {
      if (req.method() != http::verb::post)
        return reply(make(http::status::method_not_allowed, "text/plain", "POST only\n"));
      return ipc(std::move(req), core::percent_decode(path.substr(5)));
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return reply(make(http::status::method_not_allowed, "text/plain", "GET only\n"));
    if (path.starts_with("/scheme/")) {
      std::string_view rest = target.substr(8);
      auto slash = rest.find('/');
      std::string scheme(rest.substr(0, slash));
      std::string sub = slash == std::string_view::npos ? "" : std::string(rest.substr(slash + 1));
      return scheme_request(std::move(req), scheme, scheme_url(scheme, sub));
    }
    return scheme_request(std::move(req), std::string(kAppScheme),
                          scheme_origin(kAppScheme) + std::string(target));
  }

  bool origin_is_ours(const Request& req) const {
    auto it = req.find(http::field::origin);
    if (it == req.end()) return true;
    return std::string_view(it->value().data(), it->value().size()) == core_->origin;
  }

  Caller caller_of(const Request& req) const {
    Caller c;
    auto it = req.find(http::field::origin);
    if (it == req.end() || std::string_view(it->value().data(), it->value().size()) == core_->origin) {
      c.window_label = "main";
      c.origin = scheme_origin(kAppScheme);
      c.kind = OriginKind::App;
    } else {
      c.origin = std::string(it->value());
      c.kind = OriginKind::Remote;
    }
    return c;
  }

  static std::vector<Header> headers_of(const Request& req) {
    std::vector<Header> out;
    for (const auto& f : req) out.push_back({core::ascii_lower(std::string(f.name_string())), std::string(f.value())});
    return out;
  }

  void ipc(Request req, std::string command) {
    auto request = std::make_shared<IpcRequest>();
    request->command = std::move(command);
    request->headers = headers_of(req);
    request->caller = caller_of(req);
    auto type = req.find(http::field::content_type);
    const bool raw = type != req.end() && std::string_view(type->value().data(), type->value().size())
                                              .starts_with("application/octet-stream");
    if (raw) {
      request->body = RawBody{std::move(req.body())};
    } else {
      std::string text(req.body().begin(), req.body().end());
      request->body = JsonBody{text.empty() ? "{}" : std::move(text)};
    }
    std::string page;
    if (auto it = req.find("x-novra-page"); it != req.end()) page = std::string(it->value());
    request->channels = std::make_shared<PageChannels>(core_, page);
    request->responder = Responder([self = shared_from_this()](IpcAnswer answer) {
      if (auto* j = std::get_if<JsonAnswer>(&answer))
        return self->reply(self->make(http::status::ok, "application/json", j->text));
      if (auto* b = std::get_if<BytesAnswer>(&answer)) {
        Response res = self->make(http::status::ok, "application/octet-stream", "");
        res.body() = std::move(b->bytes);
        return self->reply(std::move(res));
      }
      self->reply(self->make(http::status::bad_request, "application/json", std::get<ErrorAnswer>(answer).json_text));
    });
    core_->post_main([core = core_, request] {
      IpcHandler handler;
      {
        std::lock_guard lock(core->handlers_mutex);
        handler = core->ipc;
      }
      Responder responder = request->responder;
      const std::string name = request->command;
      bool handled = false;
      try {
        handled = handler && handler(*request);
      } catch (const std::exception& e) {
        responder.error_message(std::string("command failed: ") + e.what());
        return;
      }
      if (!handled) responder.error(unknown_command_error(name));
    });
  }

  void scheme_request(Request req, std::string scheme, std::string url) {
    SchemeHandler handler;
    {
      std::lock_guard lock(core_->handlers_mutex);
      auto it = core_->schemes.find(scheme);
      if (it != core_->schemes.end()) handler = it->second;
    }
    if (!handler) return reply(make(http::status::not_found, "text/plain", "no such scheme\n"));
    SchemeRequest sr;
    sr.url = std::move(url);
    sr.method = std::string(req.method_string());
    sr.headers = headers_of(req);
    sr.body = std::move(req.body());
    sr.caller = caller_from_page("main", scheme_origin(kAppScheme) + "/");
    const bool app = scheme == kAppScheme;
    const bool chip = scheme == kPluginScheme;
    const bool head = req.method() == http::verb::head;
    SchemeResponder responder([self = shared_from_this(), app, chip, head](SchemeResponse r) {
      Response res{static_cast<http::status>(r.status), self->version_};
      res.keep_alive(self->keep_alive_);
      if (!r.content_type.empty()) res.set(http::field::content_type, r.content_type);
      for (const auto& h : r.headers) res.set(h.name, h.value);
      if (app && r.content_type.starts_with("text/html")) {
        std::string html(r.body.begin(), r.body.end());
        html = insert_entry_script(std::move(html), self->core_->entry_script);
        r.body.assign(html.begin(), html.end());
      }
      if (!app) {
        // Everything but the app's own pages gets an opaque origin, so its
        // scripts can never pass for the app's when they call commands.
        res.set("Content-Security-Policy", chip ? "sandbox allow-scripts" : "sandbox");
        res.set("X-Content-Type-Options", "nosniff");
      }
      res.body() = std::move(r.body);
      if (head) {
        res.prepare_payload();
        res.body().clear();
      }
      self->reply(std::move(res));
    });
    core_->post_main([handler, sr = std::move(sr), responder]() mutable { handler(std::move(sr), responder); });
  }

  beast::tcp_stream stream_;
  std::shared_ptr<Core> core_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::vector_body<std::uint8_t>>> parser_;
  unsigned version_ = 11;
  bool keep_alive_ = false;
};

class NoDisplayDialogs : public FileDialogs {
 public:
  std::expected<std::optional<std::filesystem::path>, std::string> pick_file(const std::vector<FileFilter>&) override {
    return std::unexpected("file dialogs need a display; the program runs headless");
  }
  std::expected<std::vector<std::filesystem::path>, std::string> pick_files(const std::vector<FileFilter>&) override {
    return std::unexpected("file dialogs need a display; the program runs headless");
  }
  std::expected<std::optional<std::filesystem::path>, std::string> pick_folder() override {
    return std::unexpected("file dialogs need a display; the program runs headless");
  }
  std::expected<std::optional<std::filesystem::path>, std::string> pick_save_file(
      const std::string&, const std::optional<std::filesystem::path>&) override {
    return std::unexpected("file dialogs need a display; the program runs headless");
  }
};

// Without a display, notifications go to the page event stream instead.
class EventNotifier : public Notifier {
 public:
  explicit EventNotifier(std::weak_ptr<Core> core) : core_(std::move(core)) {}
  std::expected<void, std::string> notify(const std::string& title, const std::string& body) override {
    auto core = core_.lock();
    if (!core) return std::unexpected("the shell has stopped");
    core->broadcast(nlohmann::json{{"kind", "notification"}, {"title", title}, {"body", body}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
    return {};
  }

 private:
  std::weak_ptr<Core> core_;
};

class HeadlessShellImpl final : public HeadlessShell {
 public:
  HeadlessShellImpl() : core_(std::make_shared<Core>()), acceptor_(ioc_), notifier_(core_) {}

  ~HeadlessShellImpl() override {
    ioc_.stop();
    for (auto& t : threads_) t.join();
    if (!discovery_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(discovery_, ignored);
    }
  }

  std::expected<void, std::string> start(HeadlessOptions options) {
    core_->token = random_token();
    if (core_->token.empty()) return std::unexpected("the system's random source failed");
    beast::error_code ec;
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), options.port);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("cannot listen on 127.0.0.1: " + ec.message());
    const auto port = acceptor_.local_endpoint().port();
    core_->host = fmt::format("127.0.0.1:{}", port);
    core_->origin = "http://" + core_->host;
    core_->entry_script = ipc_entry_script({"/ipc/", "/events", "path"});
    if (!options.discovery_dir.empty()) {
      discovery_ = options.discovery_dir / "headless.json";
      const std::string doc = nlohmann::json{{"url", url()}, {"token", core_->token}}.dump(2);
      if (auto w = platform::write_private_file_atomic(discovery_, doc); !w) {
        discovery_.clear();
        return std::unexpected("cannot write headless.json: " + w.error().text());
      }
    }
    accept();
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
    return {};
  }

  std::string url() const override { return core_->origin + "/"; }
  std::string token() const override { return core_->token; }
  std::filesystem::path discovery_file() const override { return discovery_; }

  void register_scheme(std::string scheme, SchemeHandler handler) override {
    std::lock_guard lock(core_->handlers_mutex);
    core_->schemes[std::move(scheme)] = std::move(handler);
  }
  void set_ipc_handler(IpcHandler handler) override {
    std::lock_guard lock(core_->handlers_mutex);
    core_->ipc = std::move(handler);
  }
  std::string url_for(std::string_view scheme, std::string_view path) const override {
    while (path.starts_with('/')) path.remove_prefix(1);
    if (scheme == kAppScheme) return core_->origin + "/" + std::string(path);
    return fmt::format("{}/scheme/{}/{}", core_->origin, scheme, path);
  }

  std::expected<void, std::string> create_window(const WindowSpec& desc) override {
    std::lock_guard lock(core_->handlers_mutex);
    if (core_->windows.contains(desc.label)) return std::unexpected("a window labelled " + desc.label + " exists");
    core_->windows[desc.label] = desc.url;
    return {};
  }
  bool has_window(std::string_view label) const override {
    std::lock_guard lock(core_->handlers_mutex);
    return core_->windows.contains(std::string(label));
  }
  std::vector<std::string> window_labels() const override {
    std::lock_guard lock(core_->handlers_mutex);
    std::vector<std::string> out;
    for (const auto& [l, _] : core_->windows) out.push_back(l);
    return out;
  }
  bool show_window(std::string_view label) override { return has_window(label); }
  bool hide_window(std::string_view label) override { return has_window(label); }
  bool close_window(std::string_view label) override {
    std::function<bool()> guard;
    {
      std::lock_guard lock(core_->handlers_mutex);
      if (!core_->windows.contains(std::string(label))) return false;
      if (auto it = core_->close_handlers.find(std::string(label)); it != core_->close_handlers.end())
        guard = it->second;
    }
    if (guard && guard()) return true;
    std::lock_guard lock(core_->handlers_mutex);
    core_->windows.erase(std::string(label));
    core_->close_handlers.erase(std::string(label));
    return true;
  }
  void on_close_requested(std::string_view label, std::function<bool()> handler) override {
    std::lock_guard lock(core_->handlers_mutex);
    core_->close_handlers[std::string(label)] = std::move(handler);
  }
  std::expected<void, std::string> start_drag(std::string_view, const std::vector<std::filesystem::path>&) override {
    return std::unexpected("dragging files out needs a display; the program runs headless");
  }
  std::expected<void, std::string> create_tray(TraySpec) override {
    return std::unexpected("no tray without a display");
  }
  FileDialogs& dialogs() override { return dialogs_; }
  Notifier& notifier() override { return notifier_; }

  void emit(std::string_view event_name, std::string json_payload) override {
    core_->broadcast(fmt::format(R"({{"kind":"event","event":{},"payload":{}}})",
                                 nlohmann::json(std::string(event_name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                 as_json(std::move(json_payload))));
  }
  void emit_to(std::span<const std::string> labels, std::string_view event_name, std::string json_payload) override {
    // Every page of this shell belongs to the main window.
    for (const auto& l : labels) {
      if (l == "main") return emit(event_name, std::move(json_payload));
    }
  }
  void post_to_main(std::function<void()> work) override { core_->post_main(std::move(work)); }

  int run(std::function<void()> setup) override {
    if (setup) setup();
    std::unique_lock lock(core_->main_mutex);
    for (;;) {
      core_->main_wake.wait(lock, [&] { return core_->exiting || !core_->main_queue.empty(); });
      if (core_->exiting) return core_->exit_code;
      auto work = std::move(core_->main_queue.front());
      core_->main_queue.pop_front();
      lock.unlock();
      try {
        work();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[novra-shell] main-thread work failed: %s\n", e.what());
      }
      lock.lock();
    }
  }
  void exit(int code) override {
    {
      std::lock_guard lock(core_->main_mutex);
      if (core_->exiting) return;
      core_->exiting = true;
      core_->exit_code = code;
    }
    core_->main_wake.notify_all();
  }

 private:
  void accept() {
    acceptor_.async_accept(net::make_strand(ioc_), [this](beast::error_code ec, tcp::socket socket) {
      if (!ec) std::make_shared<HttpSession>(std::move(socket), core_)->start();
      if (acceptor_.is_open()) accept();
    });
  }

  std::shared_ptr<Core> core_;
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
  std::filesystem::path discovery_;
  NoDisplayDialogs dialogs_;
  EventNotifier notifier_;
};

}  // namespace

std::expected<std::unique_ptr<HeadlessShell>, std::string> make_headless_shell(HeadlessOptions options) {
  try {
    auto shell = std::make_unique<HeadlessShellImpl>();
    if (auto r = shell->start(std::move(options)); !r) return std::unexpected(r.error());
    return shell;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("cannot start the headless shell: ") + e.what());
  }
}

}  // namespace novra::shell
