#include "shell/headless/http_session.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "novra-core/percent_coding.hpp"
#include "novra-core/text.hpp"
#include "shell/access/access_table.hpp"
#include "shell/content_policy.hpp"
#include "shell/headless/beast.hpp"
#include "shell/headless/page_stream.hpp"
#include "shell/operations/shell_operations.hpp"
#include "shell/scheme_url.hpp"

namespace novra::shell::headless {
namespace {

namespace websocket = beast::websocket;

std::string_view field(const Request& req, std::string_view name) {
  auto it = req.find(beast::string_view(name.data(), name.size()));
  if (it == req.end()) return {};
  return std::string_view(it->value().data(), it->value().size());
}

bool bearer_authorised(const Core& core, const Request& req) {
  std::string_view v = field(req, "Authorization");
  return v.starts_with("Bearer ") && same_secret(v.substr(7), core.token);
}

bool cookie_authorised(const Core& core, const Request& req) {
  auto c = cookie_value(field(req, "Cookie"), kCookieName);
  return c && same_secret(*c, core.token);
}

// The browser sends the cookie by itself, also when another site's page
// makes the request. Such a request is refused when the browser says it
// comes from another site; a command (or the event stream) must also show
// it comes from our own page, by its Origin or by Sec-Fetch-Site.
bool cookie_sent_by_our_page(const Request& req, bool command) {
  const std::string_view site = field(req, "Sec-Fetch-Site");
  if (site == "cross-site") return false;
  if (!command) return true;
  return req.find(http::field::origin) != req.end() || site == "same-origin";
}

bool command_path(const Request& req) {
  std::string_view target(req.target().data(), req.target().size());
  std::string_view path = target.substr(0, target.find('?'));
  return path.starts_with("/ipc/") || path == "/events";
}

// The page of a chip frame and the interface's own script, style and font
// files. A chip frame has an opaque origin and no cookie: it loads these
// without one, and may read nothing else. They are the program's own
// files, the same for every user, and hold no token.
bool frame_file(const Request& req) {
  if (req.method() != http::verb::get && req.method() != http::verb::head) return false;
  std::string_view target(req.target().data(), req.target().size());
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (path.find("..") != std::string_view::npos || path.find('%') != std::string_view::npos) return false;
  return path == kChipFramePage || path.starts_with("/assets/") || path.starts_with("/vendor/");
}

// A chip frame's request for a file of its chip's bound folders, with the
// key its page was given for the frame. It is let in without the cookie;
// the chip scheme serves it only for the key's own chip, and answers
// everything else with the same bare 404.
bool frame_bound_file(const Request& req) {
  if (req.method() != http::verb::get && req.method() != http::verb::head) return false;
  std::string_view target(req.target().data(), req.target().size());
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return false;
  const std::string prefix = fmt::format("/scheme/{}/{}", kPluginScheme, kBoundFilesPrefix);
  return target.substr(0, mark).starts_with(prefix) && core::query_param(target.substr(mark + 1), kFrameKeyParam);
}

// The page's own credentials: the token, or the cookie from our own page.
bool credentials_shown(const Core& core, const Request& req) {
  if (bearer_authorised(core, req)) return true;
  return cookie_authorised(core, req) && cookie_sent_by_our_page(req, command_path(req));
}

bool authorised(const Core& core, const Request& req) {
  return credentials_shown(core, req) || frame_file(req) || frame_bound_file(req);
}

bool host_ok(const Core& core, const Request& req) {
  auto it = req.find(http::field::host);
  if (it == req.end()) return false;
  std::string_view v(it->value().data(), it->value().size());
  return v == core.host || v == "localhost" + core.host.substr(core.host.find(':'));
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

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // Holds one of the core's connection slots, taken at the accept.
  HttpSession(tcp::socket socket, std::shared_ptr<Core> core) : stream_(std::move(socket)), core_(std::move(core)) {}
  ~HttpSession() { core_->connections.give_back(); }
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  void start() { read(); }

 private:
  void read() {
    parser_.emplace();
    refusal_.clear();
    parser_->body_limit(kBodyLimit);
    // Until the connection has shown the token its head must come soon: an
    // idle socket holds a slot for seconds, not the idle limit.
    stream_.expires_after(token_shown_ ? std::chrono::milliseconds(kIdleTimeout) : kAcceptLimits.head_timeout);
    // The header decides how much body the request may bring, so that no
    // one holds memory here without the token.
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->refuse_unread(ec);
      self->stream_.expires_after(kIdleTimeout);
      const Request& head = self->parser_->get();
      self->token_shown_ = self->token_shown_ || credentials_shown(*self->core_, head);
      if (!host_ok(*self->core_, head) || !authorised(*self->core_, head) || !self->origin_is_ours(head)) {
        // The header's length was checked against the larger limit already.
        if (auto length = self->parser_->content_length(); length && *length > kUnauthorisedBodyLimit)
          return self->refuse(http::status::payload_too_large, "request body too large\n");
        self->parser_->body_limit(kUnauthorisedBodyLimit);
      } else if (auto limit = self->command_body_limit(head)) {
        // Refused from the declared length, before a byte of the body is
        // held; a chunked body is read only up to the limit.
        if (auto length = self->parser_->content_length(); length && *length > limit->bytes)
          return self->refuse_body(std::move(limit->refusal));
        self->parser_->body_limit(limit->bytes);
        self->refusal_ = std::move(limit->refusal);
      }
      // A small request's body usually came with its header: taken from the
      // buffer here, it needs no further read.
      if (self->take_buffered_body(ec)) return self->handle(self->parser_->release());
      if (ec) return self->refuse_unread(ec);
      http::async_read(self->stream_, self->buffer_, *self->parser_, [self](beast::error_code ec, std::size_t) {
        if (ec) return self->refuse_unread(ec);
        self->handle(self->parser_->release());
      });
    });
  }

  // Parses what the buffer holds already; true when that was the whole
  // request. A failure is left in `ec` for the caller to answer.
  bool take_buffered_body(beast::error_code& ec) {
    while (!parser_->is_done() && buffer_.size() > 0) {
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) {
        ec = {};
        return false;
      }
      if (ec || used == 0) return false;
    }
    return parser_->is_done();
  }

  // A request over one of the limits hears which one before the connection
  // closes; any other failure to read (the peer went away, bad syntax, the
  // time limit) just ends it.
  void refuse_unread(beast::error_code ec) {
    if (ec == http::error::body_limit && !refusal_.empty()) return refuse_body(std::exchange(refusal_, {}));
    if (ec == http::error::body_limit) return refuse(http::status::payload_too_large, "request body too large\n");
    if (ec != http::error::header_limit) return;
    // The parser takes the request line once it has all of it: without a
    // target by now, the request line alone was over the limit.
    if (parser_->get().target().empty()) return refuse(http::status::uri_too_long, "request target too long\n");
    refuse(http::status::request_header_fields_too_large, "request header too large\n");
  }

  void refuse(http::status status, std::string_view text) {
    keep_alive_ = false;
    reply(make(status, "text/plain", text));
  }

  // The command's own failure for a body past its limit, answered as its
  // other failures are; the rest of the body is never read.
  void refuse_body(std::string refusal) {
    keep_alive_ = false;
    reply(make(http::status::bad_request, "application/json", refusal));
  }

  // The limit of the command a POST /ipc/<command> names, when the shell
  // was told the commands' limits.
  std::optional<BodyLimit> command_body_limit(const Request& head) {
    if (head.method() != http::verb::post) return std::nullopt;
    std::string_view target(head.target().data(), head.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    if (!path.starts_with("/ipc/")) return std::nullopt;
    BodyLimits limits;
    {
      std::lock_guard lock(core_->handlers_mutex);
      limits = core_->body_limits;
    }
    if (!limits) return std::nullopt;
    BodyLimit limit = limits(core::percent_decode(path.substr(5)));
    limit.bytes = std::min<std::uint64_t>(limit.bytes, kBodyLimit);
    return limit;
  }

  // After our last answer the peer may still be sending what we refused;
  // closing at once would reset the connection and could lose the answer,
  // so what comes is read and dropped until the peer closes or a deadline.
  using Scratch = std::array<char, 16 * 1024>;
  void linger(std::shared_ptr<Scratch> scratch = nullptr) {
    if (!scratch) {
      stream_.expires_after(std::chrono::seconds(5));
      scratch = std::make_shared<Scratch>();
    }
    stream_.async_read_some(net::buffer(*scratch), [self = shared_from_this(), scratch](beast::error_code ec, std::size_t) {
      if (!ec) self->linger(scratch);
    });
  }

  // `sized`: the answer to a HEAD request, whose length is what GET would send.
  // On the connection's own thread (an answer given while reading) it is
  // written at once; from any other thread it goes there first.
  template <class Body>
  void reply(http::response<Body> res, bool sized = false) {
    net::dispatch(stream_.get_executor(), [self = shared_from_this(), res = std::move(res), sized]() mutable {
      auto shared = std::make_shared<http::response<Body>>(std::move(res));
      if (!sized) shared->prepare_payload();
      http::async_write(self->stream_, *shared, [self, shared](beast::error_code ec, std::size_t) {
        if (ec || !shared->keep_alive()) {
          beast::error_code ignored;
          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
          if (!ec) self->linger();
          return;
        }
        self->read();
      });
    });
  }

  template <class Body = Response::body_type>
  http::response<Body> head(http::status status, std::string_view type) {
    http::response<Body> res{status, version_};
    res.set(http::field::content_type, beast::string_view(type.data(), type.size()));
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(keep_alive_);
    return res;
  }

  Response make(http::status status, std::string_view type, std::string_view body) {
    Response res = head(status, type);
    res.body().assign(body.begin(), body.end());
    return res;
  }

  void handle(Request req) {
    version_ = req.version();
    keep_alive_ = req.keep_alive();
    if (!host_ok(*core_, req)) return reply(make(http::status::forbidden, "text/plain", "unexpected host\n"));
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    std::string_view query = target.find('?') == std::string_view::npos ? "" : target.substr(target.find('?') + 1);

    if (path == "/login" && req.method() == http::verb::get) {
      auto t = core::query_param(query, "token");
      if (!t || !same_secret(*t, core_->token))
        return reply(make(http::status::unauthorized, "text/plain", "wrong or missing token\n"));
      Response res = make(http::status::see_other, "text/plain", "");
      res.set(http::field::location, "/");
      res.set(http::field::set_cookie,
              fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookieName, core_->token));
      return reply(std::move(res));
    }
    if (!authorised(*core_, req)) {
      if (cookie_authorised(*core_, req))
        return reply(make(http::status::forbidden, "application/json",
                          R"("refused: a request with the session cookie must come from this program's own page")"));
      return reply(make(http::status::unauthorized, "application/json",
                        R"("this endpoint needs its token: open /login?token=<token> from headless.json")"));
    }
    if (path == "/events") {
      if (!websocket::is_upgrade(req)) return reply(make(http::status::bad_request, "text/plain", "upgrade\n"));
      if (!origin_is_ours(req)) return reply(make(http::status::forbidden, "text/plain", "foreign origin\n"));
      start_page_stream(stream_.release_socket(), core_, std::move(req));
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
      if (auto* j = std::get_if<JsonAnswer>(&answer)) {
        // The answer's text is the body as it stands: a file's base64 is
        // never held twice while it is sent.
        auto res = self->head<http::string_body>(http::status::ok, "application/json");
        res.body() = std::move(j->text);
        return self->reply(std::move(res));
      }
      if (auto* b = std::get_if<BytesAnswer>(&answer)) {
        Response res = self->make(http::status::ok, "application/octet-stream", "");
        res.body() = std::move(b->bytes);
        return self->reply(std::move(res));
      }
      self->reply(self->make(http::status::bad_request, "application/json", std::get<ErrorAnswer>(answer).json_text));
    });
    if (answered_here(*request)) return;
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
        if (core->operations && core->operations->handle(*request)) return;
        handled = handler && handler(*request);
      } catch (const std::exception& e) {
        responder.error_message(std::string("command failed: ") + e.what());
        return;
      }
      if (!handled) responder.error(unknown_command_error(name));
    });
  }

  // A call that needs nothing of the main thread is answered on this one,
  // saving the two hops there and back. Shell operations and calls from
  // other origins always go to the main thread, which decides them first.
  bool answered_here(IpcRequest& request) {
    if (request.caller.kind == OriginKind::Remote || request.command.starts_with(access::kOperationPrefix)) return false;
    IpcHandler handler;
    {
      std::lock_guard lock(core_->handlers_mutex);
      handler = core_->any_thread_ipc;
    }
    if (!handler) return false;
    try {
      return handler(request);
    } catch (const std::exception& e) {
      request.responder.error_message(std::string("command failed: ") + e.what());
      return true;
    }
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
    // Without the page's credentials it is a frame's request (see
    // authorised), which never passes for the main page's.
    if (credentials_shown(*core_, req)) {
      sr.caller = caller_from_page("main", scheme_origin(kAppScheme) + "/");
    } else {
      sr.caller.origin = "null";
      sr.caller.kind = OriginKind::Remote;
    }
    const bool app = scheme == kAppScheme;
    const bool chip = scheme == kPluginScheme;
    const bool head = req.method() == http::verb::head;
    // Files a frame may load are served without the page's entry script.
    const bool for_frame = app && frame_file(req);
    const PolicySources sources{core_->origin, fmt::format("{}/scheme/{}/{}", core_->origin, kPluginScheme, kBoundFilesPrefix)};
    std::string policy;
    if (for_frame && is_chip_frame_page(sr.url)) policy = chip_frame_policy(sources);
    else if (chip) policy = chip_page_policy(sources);
    else if (!app) policy = "sandbox";
    SchemeResponder responder([self = shared_from_this(), app, head, for_frame, policy](SchemeResponse r) {
      Response res{static_cast<http::status>(r.status), self->version_};
      res.keep_alive(self->keep_alive_);
      if (!r.content_type.empty()) res.set(http::field::content_type, r.content_type);
      for (const auto& h : r.headers) res.set(h.name, h.value);
      // Module scripts of an opaque-origin frame are fetched with CORS.
      if (for_frame) res.set(http::field::access_control_allow_origin, "*");
      if (app && !for_frame && r.content_type.starts_with("text/html") && is_html_document(r.body)) {
        std::string html(r.body.begin(), r.body.end());
        html = insert_entry_script(std::move(html), self->core_->entry_script);
        r.body.assign(html.begin(), html.end());
      }
      // Everything but the app's own pages gets an opaque origin, so its
      // scripts can never pass for the app's when they call commands; the
      // pages chip code runs in keep to the program's own files.
      if (!policy.empty()) res.set("Content-Security-Policy", policy);
      if (!app) res.set("X-Content-Type-Options", "nosniff");
      if (head) {
        // A handler that knows the length GET would send states it itself.
        auto given = res.find(http::field::content_length);
        std::string length = given != res.end() ? std::string(given->value()) : std::to_string(r.body.size());
        res.set(http::field::content_length, length);
        return self->reply(std::move(res), true);
      }
      res.body() = std::move(r.body);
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
  std::string refusal_;  // of the request being read, for a chunked body past its limit
  bool token_shown_ = false;  // a request of this connection carried the page's credentials
};

}  // namespace

void serve_http(tcp::socket socket, std::shared_ptr<Core> core) {
  std::make_shared<HttpSession>(std::move(socket), std::move(core))->start();
}

}  // namespace novra::shell::headless
