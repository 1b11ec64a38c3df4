/*
 * Runs a live headless shell for the tests and speaks to it as a client over loopback sockets. The
 * fixture starts the shell's loop on a separate thread, which serves as its main thread, while the
 * test body sends requests from its own. Commands arrive in the fixture's handler and page
 * requests in scheme handlers, and both give answers simple enough to compare byte for byte.
 * Well-formed requests go through a Beast client; oversized, chunked or half-finished ones are
 * written by hand so that the exact bytes are known. Results left by the loop thread are read
 * after a reply has come or the thread has been joined.
 */
#include "shell/headless_shell.hpp"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <chrono>
#include <thread>

#include "platform/private_files.hpp"
#include "shell/headless/core.hpp"
#include "shell/scheme_url.hpp"

namespace novra::shell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The first three members are copied out of raw, which is kept for tests that look at further
// headers such as Location or Set-Cookie.
struct Reply {
  int status = 0;
  std::string type;
  std::string body;
  http::response<http::string_body> raw;
};

// Files of the interface that are not pages, as their first bytes go.
const std::map<std::string, std::string> kAppFiles = {
    {"/vendor/floor/Floor_Basic.fbx", std::string("Kaydara FBX Binary  \x00\x1a\x00\xe8\x1c\x00\x00<head>", 31)},
    {"/vendor/three/basis/README.md", "# Basis Universal\n\n<html> in a note stays a note.\n"},
    {"/vendor/notes/page.txt", "\n\n  plain <head> text\n"},
};

// The loop thread uses shell_, dir_ and the other members through this, so it must be joined
// before any of them goes away. TearDown keeps that order.
class HeadlessShellTest : public ::testing::Test {
 protected:
  // Handlers are registered before the loop thread starts, so the first request already finds
  // them. A failed ASSERT here leaves shell_ empty and main_ not started, and TearDown, which
  // still runs, has to cope with both.
  void SetUp() override {
    dir_ = platform::make_private_temp_dir("headless-test-").value();
    auto made = make_headless_shell({dir_, 0});
    ASSERT_TRUE(made.has_value()) << made.error().text;
    shell_ = std::move(*made);
    shell_->register_scheme(std::string(kAppScheme), [](SchemeRequest req, SchemeResponder r) {
      SchemeResponse res;
      // The interface labels files of kinds it does not know text/html.
      res.content_type = "text/html";
      const std::string path = req.url.substr(scheme_origin(kAppScheme).size());
      if (auto file = kAppFiles.find(path); file != kAppFiles.end()) {
        res.body.assign(file->second.begin(), file->second.end());
        r.respond(std::move(res));
        return;
      }
      if (path == "/marked.html") {
        // The byte-order mark, blank lines and upper-case doctype make the start of this page
        // differ from the plain one below; it must still be taken for a page.
        const std::string page = "\xEF\xBB\xBF\n\n<!DOCTYPE HTML><html><head></head><body></body></html>";
        res.body.assign(page.begin(), page.end());
        r.respond(std::move(res));
        return;
      }
      // The page repeats the URL the handler was given, so a test can read from the body how the
      // shell translated the HTTP target.
      std::string body = "<!doctype html><html><head><title>t</title></head><body>" + req.url + "</body></html>";
      res.body.assign(body.begin(), body.end());
      r.respond(std::move(res));
    });
    shell_->register_scheme("asset", [](SchemeRequest, SchemeResponder r) {
      SchemeResponse res;
      res.content_type = "text/html";
      // A fragment without a head: any script the shell added would show up as extra bytes.
      res.body = {'<', 'p', '>'};
      r.respond(std::move(res));
    });
    shell_->set_ipc_handler([this](IpcRequest& req) { return handle(req); });
    port_ = static_cast<std::uint16_t>(std::stoi(shell_->url().substr(shell_->url().rfind(':') + 1)));
    main_ = std::thread([this] { exit_code_ = shell_->run(nullptr); });
  }
  void TearDown() override {
    // Tests that ended the loop themselves pass through here too. They have joined main_ already,
    // so joinable() is false and no second join, which would throw, is tried.
    if (shell_) shell_->exit(7);
    if (main_.joinable()) main_.join();
    // The shell goes before its directory, since its discovery file lies in there.
    shell_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Returns true once the request has been answered, with success or failure. False means the name
  // is unknown here, and the shell then writes the "Command ... not found" answer itself.
  bool handle(IpcRequest& req) {
    // Recorded before any answer is given, so a test that holds its reply can compare this with
    // the loop thread's id.
    main_thread_ = std::this_thread::get_id();
    if (req.command == "echo") {
      req.responder.ok_json(std::get<JsonBody>(req.body).text);
    } else if (req.command == "raw_echo") {
      // The comma expression sends the failure and then yields true: a body of the wrong kind is
      // still a handled command, not an unknown one.
      if (!req.is_raw()) return req.responder.error_message("raw body expected"), true;
      const auto& b = std::get<RawBody>(req.body).bytes;
      // An empty body reports first as -1, which keeps it apart from a body whose first byte is 0.
      req.responder.ok_json(nlohmann::json{{"len", b.size()}, {"first", b.empty() ? -1 : b[0]},
                                           {"header", std::string(req.header("X-Novra-Test").value_or(""))}}
                                .dump());
    } else if (req.command == "bytes") {
      // A zero byte and 255 would be lost or changed if the answer were treated as text anywhere
      // on its way.
      req.responder.ok_bytes({0, 1, 2, 255});
    } else if (req.command == "fail") {
      req.responder.error(R"({"code":"notFound","message":"no such thing","retryable":false})");
    } else if (req.command == "emit") {
      shell_->emit("engine-event", std::get<JsonBody>(req.body).text);
      req.responder.ok_json("null");
    } else if (req.command == "progress") {
      // Arguments such as {"onProgress":{"__novraChannel":9}} give id 9. The message goes out on
      // that channel before the command's own answer.
      auto id = nlohmann::json::parse(std::get<JsonBody>(req.body).text)["onProgress"]["__novraChannel"].get<int>();
      req.channel(id).send(R"({"done":0.5})");
      req.responder.ok_json("true");
    } else if (req.command == "who") {
      req.responder.ok_json(nlohmann::json{{"label", req.caller.window_label},
                                           {"origin", req.caller.origin},
                                           {"kind", static_cast<int>(req.caller.kind)}}
                                .dump());
    } else {
      return false;
    }
    return true;
  }

  // Sends one request on a fresh connection and blocks until the whole answer is in. A connection
  // that ends early makes http::read throw, which fails the test. With auth false nothing
  // authorises the request except what the caller puts in headers.
  Reply send(http::verb verb, std::string target, std::string body, std::vector<std::pair<std::string, std::string>> headers,
             bool auth = true) {
    net::io_context ioc;
    tcp::socket sock(ioc);
    sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    // Beast writes the version as major times ten plus minor, so 11 is HTTP/1.1.
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    if (auth) req.set(http::field::authorization, "Bearer " + shell_->token());
    // set() replaces a field of the same name. This must come after the defaults, so that a test
    // passing {"Host", "evil.example:80"} sends that host instead of ours, not a second one beside
    // it.
    for (auto& [k, v] : headers) req.set(k, v);
    req.body() = std::move(body);
    // Works out Content-Length from the body, so it has to follow the assignment above.
    req.prepare_payload();
    http::write(sock, req);
    beast::flat_buffer buf;
    Reply r;
    http::read(sock, buf, r.raw);
    r.status = r.raw.result_int();
    r.type = std::string(r.raw[http::field::content_type]);
    r.body = r.raw.body();
    return r;
  }
  // Writes `bytes` as they are (the peer may stop reading part way) and
  // returns everything the shell sent until it ended the connection.
  std::string exchange_raw(const std::string& bytes) {
    net::io_context ioc;
    tcp::socket sock(ioc);
    sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    // Writing has its own thread because a request of many megabytes can fill the socket buffers
    // once the shell stops reading. On a single thread the write would then block and the answer
    // would never be read.
    std::thread writer([&] {
      boost::system::error_code ignored;
      net::write(sock, net::buffer(bytes), ignored);  // may meet the closed connection
    });
    std::string got;
    ssize_t n = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      // Waiting in steps of 100 ms lets the loop look at its deadline even when nothing arrives.
      pollfd p{sock.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      n = ::recv(sock.native_handle(), chunk, sizeof chunk, 0);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    // A reset counts as an ending as well as an orderly close: TCP sends one when a peer closes
    // while request bytes are still unread.
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "the connection did not end";
    boost::system::error_code ignored;
    // Shutting the socket down wakes a writer still blocked in its write. Without this, the join
    // below could wait forever.
    sock.shutdown(tcp::socket::shutdown_both, ignored);
    writer.join();
    return got;
  }

  // The content type is appended last and send() lets later fields win, so it replaces one given
  // by the caller. A raw body therefore has to go through send() directly.
  Reply call(std::string cmd, std::string json, std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    return send(http::verb::post, "/ipc/" + cmd, std::move(json), std::move(headers));
  }

  std::filesystem::path dir_;
  std::unique_ptr<HeadlessShell> shell_;
  std::uint16_t port_ = 0;
  std::thread main_;
  // Written by the loop thread when run() returns, so it may be read only after main_ has been
  // joined. Until then -1 stands for a loop that has not ended.
  int exit_code_ = -1;
  // The default id belongs to no thread, so it cannot equal that of the running main_ before a
  // command has been handled.
  std::thread::id main_thread_;
};

TEST_F(HeadlessShellTest, DiscoveryFileIsPrivateAndNamesTheEndpoint) {
  const auto file = dir_ / "headless.json";
  ASSERT_EQ(shell_->discovery_file(), file);
  EXPECT_TRUE(platform::check_private(file, platform::PrivateKind::file).has_value());
  std::ifstream in(file);
  auto doc = nlohmann::json::parse(in);
  EXPECT_EQ(doc["url"], shell_->url());
  EXPECT_EQ(doc["url"], "http://127.0.0.1:" + std::to_string(port_) + "/");
  const std::string token = doc["token"];
  EXPECT_EQ(token, shell_->token());
  EXPECT_EQ(token.size(), 64u);
  // npos means that no character outside the lower-case hex digits was found.
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(HeadlessShellTest, CommandsNeedTheTokenAndOurHost) {
  EXPECT_EQ(send(http::verb::post, "/ipc/echo", "{}", {}, false).status, 401);
  // The wrong token has the same 64 characters' length as a real one, so it is refused for its
  // value and not for its shape.
  EXPECT_EQ(send(http::verb::post, "/ipc/echo", "{}", {{"Authorization", "Bearer " + std::string(64, '0')}}, false).status,
            401);
  EXPECT_EQ(send(http::verb::get, "/", "", {}, false).status, 401);
  // The right token is sent here, which leaves the foreign Host as the one reason for refusal, and
  // the status is 403 instead of 401.
  EXPECT_EQ(send(http::verb::post, "/ipc/echo", "{}", {{"Host", "evil.example:80"}}).status, 403);
  EXPECT_EQ(send(http::verb::get, "/login?token=nope", "", {}, false).status, 401);
}

TEST_F(HeadlessShellTest, ALargeBodyIsTakenOnlyFromACallerWithTheToken) {
  // A request that announces 500 MB: without the token (or from another host
  // or origin) it is refused at its header; nothing waits for the body.
  struct Case {
    const char* name;
    bool auth;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"no token", false, {}},
      {"wrong token", false, {{"Authorization", "Bearer " + std::string(64, '0')}}},
      {"another host", true, {{"Host", "evil.example:80"}}},
      {"another origin", true, {{"Origin", "https://evil.example"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string head = "POST /ipc/raw_echo HTTP/1.1\r\n";
    bool host_given = false;
    for (const auto& [k, v] : c.headers) {
      head += k + ": " + v + "\r\n";
      host_given = host_given || k == "Host";
    }
    // The default Host line is left out when the case brings its own, because a request with two
    // Host lines is malformed and would be refused for that instead.
    if (!host_given) head += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    if (c.auth) head += "Authorization: Bearer " + shell_->token() + "\r\n";
    head += "Content-Type: application/octet-stream\r\nContent-Length: 500000000\r\n\r\n";
    // The answer comes, then the end of the connection, not a wait for the 500 MB.
    const std::string answer = exchange_raw(head + std::string(4096, 'x'));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer.substr(0, 200);
  }
  // Small refused bodies are still answered, and the token holder may send a large one.
  EXPECT_EQ(send(http::verb::post, "/ipc/raw_echo", std::string(1000, 'x'), {}, false).status, 401);
  // 1 << 20 is 1048576 bytes, eight times the 0x20000-byte chunk that is refused without the token
  // in RequestsPastALimitAreAnsweredWithTheirStatus.
  Reply big = send(http::verb::post, "/ipc/raw_echo", std::string(1 << 20, 'y'),
                   {{"Content-Type", "application/octet-stream"}});
  EXPECT_EQ(big.status, 200) << big.body;
  EXPECT_EQ(nlohmann::json::parse(big.body)["len"], 1 << 20);
}

// A command's own limit holds for the token holder too: a body announced
// past it is refused at its header, a chunked one as it grows past it, and
// the answer is the command's failure.
TEST_F(HeadlessShellTest, ACommandsBodyLimitIsKeptBeforeItsBodyIsRead) {
  const std::string refusal = R"({"code":"invalidArgument","message":"too much for raw_echo","retryable":false})";
  // The callback holds refusal by reference, so that string has to live as long as requests are
  // being sent. Other commands get a different limit and text, which would show if the wrong
  // command's limit were applied.
  shell_->set_body_limits([&](std::string_view command) {
    return command == "raw_echo" ? BodyLimit{1000, refusal} : BodyLimit{1 << 20, "\"other\""};
  });
  const std::string head = "POST /ipc/raw_echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nAuthorization: Bearer " + shell_->token() +
                           "\r\nContent-Type: application/octet-stream\r\n";
  // In the chunked request 3e8 is hex for 1000, so the first chunk fills the limit exactly and the
  // one-byte chunk after it brings the body to 1001.
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"announced", head + "Content-Length: 500000000\r\n\r\n" + std::string(4096, 'x')},
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n3e8\r\n" + std::string(1000, 'x') + "\r\n1\r\nx\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = exchange_raw(c.request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer.substr(0, 200);
    // Matching from the blank line on shows that the body is the refusal text and nothing else.
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + refusal)) << answer.substr(0, 400);
  }
  // Exactly 1000 bytes pass: the limit is the largest size allowed, not the first one refused.
  Reply at_limit = send(http::verb::post, "/ipc/raw_echo", std::string(1000, 'y'),
                        {{"Content-Type", "application/octet-stream"}});
  EXPECT_EQ(at_limit.status, 200) << at_limit.body;
  EXPECT_EQ(nlohmann::json::parse(at_limit.body)["len"], 1000);
}

// Sockets that show no whole request head are closed within seconds, not
// the idle limit, and past the cap a connection hears 503 at once; the page
// is served again as soon as slots are free.
TEST_F(HeadlessShellTest, IdleSocketsWithoutAHeadHoldTheEndpointForSecondsOnly) {
  auto open_socket = [this] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EXPECT is used because a fatal ASSERT returns void and cannot stand in a lambda that returns
    // the descriptor.
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  };
  // Whatever the shell sent until it closed; nothing if still open after `bound`.
  auto until_closed = [](int fd, std::chrono::seconds bound) -> std::optional<std::string> {
    std::string got;
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < give_up) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      // An orderly close and an error both count as closed. The text may be empty, but the
      // optional then still holds a value, so callers test the optional and not the string.
      if (n <= 0) return got;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return std::nullopt;
  };
  std::vector<int> idle;
  // The count comes from the shell's own limit, so the sockets take up every slot even if that
  // limit changes.
  for (std::size_t i = 0; i < headless::kAcceptLimits.max_connections; ++i) idle.push_back(open_socket());
  const std::string half_head = "POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // The first socket sends a head without its closing blank line while the others stay silent,
  // which gives two kinds of connection without a whole head. MSG_NOSIGNAL turns a write to a
  // closed peer into an error instead of a SIGPIPE that ends the process.
  ASSERT_EQ(::send(idle[0], half_head.data(), half_head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half_head.size()));

  // This has to follow at once, while the idle sockets still hold their slots; when they time out
  // there is room again and no 503 would come.
  const int extra = open_socket();
  auto refused = until_closed(extra, std::chrono::seconds(60));
  ::close(extra);
  ASSERT_TRUE(refused) << "a connection past the cap is held";
  EXPECT_TRUE(refused->starts_with("HTTP/1.1 503 ")) << *refused;

  // Well before the five-minute idle limit (generous for a loaded machine).
  for (std::size_t i : {std::size_t{0}, idle.size() - 1}) {
    EXPECT_TRUE(until_closed(idle[i], std::chrono::seconds(120))) << "socket " << i << " is still open";
  }
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(call("echo", "[3]").body, "[3]");
}

// Requests past a limit hear which limit before the connection ends.
TEST_F(HeadlessShellTest, RequestsPastALimitAreAnsweredWithTheirStatus) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string auth = "Authorization: Bearer " + shell_->token() + "\r\n";
  // Each request is oversized in one respect, so the status names that limit. The chunk size 20000
  // is hex for 131072 and matches the 0x20000 bytes that follow it. That request carries no token,
  // since a token holder may send more.
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"a body announced over the limit", "POST /ipc/raw_echo HTTP/1.1\r\n" + host + auth +
           "Content-Type: application/octet-stream\r\nContent-Length: 600000000\r\n\r\n" + std::string(4096, 'x'),
       "413"},
      {"a chunked body growing past what a caller without the token may send",
       "POST /ipc/raw_echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n20000\r\n" +
           std::string(0x20000, 'x') + "\r\n0\r\n\r\n",
       "413"},
      {"a 100 KB header", "GET / HTTP/1.1\r\n" + host + auth + "X-Padding: " + std::string(100 * 1024, 'p') + "\r\n\r\n",
       "431"},
      {"a 10 MB target", "GET /" + std::string(10 << 20, 'a') + " HTTP/1.1\r\n" + host + auth + "\r\n", "414"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = exchange_raw(c.request);
    EXPECT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + c.status + " ")) << answer.substr(0, 200);
    // Part of the request may still be unread, so the connection cannot be used for another one
    // and the answer has to say so.
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer.substr(0, 200);
  }
  // The endpoint still answers afterwards.
  EXPECT_EQ(call("echo", "[2]").body, "[2]");
}

// On one kept-alive connection: two calls sent in one write are answered
// in order, each with its own body, and a body sent apart from its header,
// in pieces, is waited for.
TEST_F(HeadlessShellTest, OneConnectionCarriesPipelinedCallsAndLateBodies) {
  net::io_context ioc;
  tcp::socket sock(ioc);
  sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
  // Builds a head up to and including the blank line; the caller appends exactly length bytes of
  // body, or the next request would be read from the wrong place.
  const auto head = [&](std::size_t length) {
    return "POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nAuthorization: Bearer " +
           shell_->token() + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
  };
  // One buffer serves all the answers on this connection. A read may already take in bytes of the
  // following response, and a fresh buffer for each answer would lose them.
  beast::flat_buffer buf;
  const auto answer = [&] {
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_TRUE(res.keep_alive());
    return res.body();
  };
  // The lengths must match the bodies: "[1,2]" has 5 bytes and {"a":3} has 7. The joined string is
  // a temporary, which lives until this blocking write has returned.
  net::write(sock, net::buffer(head(5) + "[1,2]" + head(7) + R"({"a":3})"));
  EXPECT_EQ(answer(), "[1,2]");
  EXPECT_EQ(answer(), R"({"a":3})");

  const std::string late = R"({"late":[1,2,3]})";
  // Sent as three segments; the shell may meet the header alone.
  sock.set_option(tcp::no_delay(true));
  // The head announces 16 bytes, which then come as 4 and 12. With no_delay set, the small writes
  // are not held back to be joined into one.
  net::write(sock, net::buffer(head(late.size())));
  net::write(sock, net::buffer(late.substr(0, 4)));
  net::write(sock, net::buffer(late.substr(4)));
  EXPECT_EQ(answer(), late);
  // One more call on the same connection shows that the late body was consumed to its exact end.
  net::write(sock, net::buffer(head(3) + "[9]"));
  EXPECT_EQ(answer(), "[9]");
}

TEST_F(HeadlessShellTest, AnswersJsonRawBytesErrorsAndUnknownNames) {
  auto r = call("echo", R"({"a":[1,2,"x"]})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.type, "application/json");
  EXPECT_EQ(r.body, R"({"a":[1,2,"x"]})");
  // An empty body sent as JSON reaches the command as "{}", so a handler can parse it without a
  // special case.
  EXPECT_EQ(call("echo", "").body, "{}");

  // The explicit length 3 is needed because the text holds a zero byte, at which a plain literal
  // would be cut off.
  r = send(http::verb::post, "/ipc/raw_echo", std::string("\x07\x00\xff", 3),
           {{"Content-Type", "application/octet-stream"}, {"X-Novra-Test", "chunk-3"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(nlohmann::json::parse(r.body), (nlohmann::json{{"len", 3}, {"first", 7}, {"header", "chunk-3"}}));
  // call() labels its body as JSON, so this one is not raw and the command answers with its own
  // failure.
  EXPECT_EQ(call("raw_echo", "{}").status, 400);

  r = call("bytes", "{}");
  EXPECT_EQ(r.type, "application/octet-stream");
  EXPECT_EQ(r.body, std::string("\x00\x01\x02\xff", 4));

  r = call("fail", "{}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(nlohmann::json::parse(r.body)["code"], "notFound");

  // Names are compared exactly, so "Echo" is not "echo". The path is percent-decoded first:
  // "echo%20" becomes "echo " with its space kept, and does not match either.
  for (std::string name : {"get_setting", "Echo", "echo%20"}) {
    r = call(name, "{}");
    EXPECT_EQ(r.status, 400);
    std::string decoded = name == "echo%20" ? "echo " : name;
    EXPECT_EQ(r.body, "\"Command " + decoded + " not found\"");
  }
  EXPECT_EQ(main_thread_, main_.get_id());
}

TEST_F(HeadlessShellTest, CallerIsTheMainWindowOnlyForOurOrigin) {
  auto own = nlohmann::json::parse(call("who", "{}", {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}}).body);
  EXPECT_EQ(own["label"], "main");
  EXPECT_EQ(own["origin"], "novra://localhost");
  EXPECT_EQ(own["kind"], static_cast<int>(OriginKind::App));
  // Any other origin is a remote page, refused before the program's
  // commands see the call.
  auto foreign = call("who", "{}", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(foreign.status, 400);
  // With exceptions turned off, a body that is not JSON yields a discarded value that fails the
  // comparison and gets printed, instead of a throw that hides it.
  EXPECT_EQ(nlohmann::json::parse(foreign.body, nullptr, false), "Command who not allowed by ACL") << foreign.body;
}

// Calls the any-thread handler takes are answered while the main thread is
// busy; everything it declines, a shell operation, and a call from another
// origin still wait for the main thread, in the order they came.
TEST_F(HeadlessShellTest, TheAnyThreadHandlerAnswersOnlyWhatItTakes) {
  // Atomic because the handler runs outside the test's thread while the test polls the count.
  std::atomic<int> asked{0};
  shell_->set_any_thread_ipc_handler([&](IpcRequest& req) {
    // Counts every offer, including those declined below, so the test can tell that a call was
    // offered even though no answer has come.
    ++asked;
    if (req.command != "quick") return false;
    req.responder.ok_json(R"("quick")");
    return true;
  });
  std::mutex gate;
  // Taken before the work is posted, so the loop thread is sure to block on the gate until the
  // test lets go.
  std::unique_lock held(gate);
  std::atomic<bool> main_waiting{false};
  shell_->post_to_main([&] {
    main_waiting = true;
    std::lock_guard wait_for_the_test(gate);
  });
  // At most 6000 waits of 10 ms, about a minute, before the test gives up.
  for (int i = 0; i < 6000 && !main_waiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(main_waiting);

  // The loop thread is blocked at this point, so a reply proves that the call was answered without
  // it.
  auto quick = call("quick", "{}");
  EXPECT_EQ(quick.status, 200);
  EXPECT_EQ(quick.body, R"("quick")");

  std::atomic<bool> echoed{false};
  // This call blocks until the gate opens, so it needs a thread of its own; made from the test's
  // thread, it would never let the unlock below be reached.
  std::thread slow([&] {
    auto r = call("echo", R"({"b":1})");
    EXPECT_EQ(r.body, R"({"b":1})");
    echoed = true;
  });
  // "quick" was the first offer and "echo" is the second. Waiting for 2 makes sure that the call
  // has been declined before the test checks that it is still unanswered.
  for (int i = 0; i < 6000 && asked < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(echoed) << "a declined call was answered before the main thread was free";
  // Must come before the join, because the slow call ends only after the loop thread is free
  // again.
  held.unlock();
  slow.join();
  EXPECT_EQ(main_thread_, main_.get_id());

  // Neither a shell operation nor a foreign page's call is offered to it.
  const int before = asked;
  call("plugin:app|version", "{}");
  call("quick", "{}", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(asked, before);
}

TEST_F(HeadlessShellTest, PagesGetTheEntryPointAndOtherSchemesAnOpaqueOrigin) {
  auto page = send(http::verb::get, "/settings?x=1", "", {});
  EXPECT_EQ(page.status, 200);
  // The script stands directly behind the opening head tag, ahead of anything the page itself
  // loads.
  EXPECT_NE(page.body.find("<head><script>"), std::string::npos);
  EXPECT_NE(page.body.find("__NOVRA_IPC__"), std::string::npos);
  EXPECT_NE(page.body.find("novra://localhost/settings?x=1"), std::string::npos);
  EXPECT_TRUE(page.raw["Content-Security-Policy"].empty());

  auto asset = send(http::verb::get, "/scheme/asset/home/a.html", "", {});
  EXPECT_EQ(asset.status, 200);
  // A sandbox policy without allow-same-origin gives the document an opaque origin, so it does not
  // count as the shell's own page.
  EXPECT_EQ(asset.raw["Content-Security-Policy"], "sandbox");
  EXPECT_EQ(asset.body, "<p>");
  EXPECT_EQ(send(http::verb::get, "/scheme/nope/x", "", {}).status, 404);
  // url() already ends in a slash, so the leading slash of the path must not be doubled in the
  // result.
  EXPECT_EQ(shell_->url_for("asset", "/home/a.png"), shell_->url() + "scheme/asset/home/a.png");
}

TEST_F(HeadlessShellTest, OnlyPagesGetTheEntryScript) {
  // The handler labels these files text/html, and each has "<head>" or "<html>" somewhere inside,
  // so neither the label nor such a tag may be enough to get the script added.
  for (const auto& [path, bytes] : kAppFiles) {
    SCOPED_TRACE(path);
    auto file = send(http::verb::get, path, "", {});
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body.size(), bytes.size());
    EXPECT_EQ(file.body, bytes);
  }
  // A page after a byte-order mark and blank lines is still a page.
  auto page = send(http::verb::get, "/marked.html", "", {});
  EXPECT_NE(page.body.find("<head><script>"), std::string::npos) << page.body.substr(0, 100);
}

// A chip's frame has an opaque origin and no cookie: it loads its page and
// the interface's files without one, read with CORS, and gets nothing else.
TEST_F(HeadlessShellTest, AChipFrameLoadsOnlyTheInterfaceFilesWithoutTheCookie) {
  // A browser sends the literal text "null" as the Origin of a document whose origin is opaque.
  const std::vector<std::pair<std::string, std::string>> framed = {{"Origin", "null"}};
  auto frame_page = send(http::verb::get, "/chip-frame.html", "", framed, false);
  EXPECT_EQ(frame_page.status, 200);
  EXPECT_EQ(frame_page.body.find("__NOVRA_IPC__"), std::string::npos) << "the frame's page gets no shell bridge";
  EXPECT_EQ(frame_page.raw[http::field::access_control_allow_origin], "*");
  for (const char* path : {"/vendor/floor/Floor_Basic.fbx", "/vendor/three/basis/README.md"}) {
    SCOPED_TRACE(path);
    auto file = send(http::verb::get, path, "", framed, false);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.raw[http::field::access_control_allow_origin], "*");
    EXPECT_EQ(file.body, kAppFiles.at(path));
  }
  // A name under those folders that is no file is answered with the main
  // page by the interface: never without the cookie, and never its script.
  for (const char* path : {"/", "/index.html", "/settings", "/assets/../index.html", "/assets/%2e%2e/index.html",
                           "/scheme/asset/home/a.png", "/events"}) {
    SCOPED_TRACE(path);
    // The two index.html paths with dots begin under /assets/ but lead out of it, once written
    // plainly and once percent-encoded. Both must be refused like the main page itself.
    EXPECT_EQ(send(http::verb::get, path, "", framed, false).status, 401);
  }
  // The test's interface answers this unknown name with an HTML page, so what matters is that the
  // page comes without the bridge.
  auto missing = send(http::verb::get, "/assets/none.js", "", framed, false);
  EXPECT_EQ(missing.body.find("__NOVRA_IPC__"), std::string::npos);
  EXPECT_EQ(send(http::verb::post, "/ipc/echo", "{}", framed, false).status, 401);
  // The same path may be fetched with GET, so it is the method that is refused here.
  EXPECT_EQ(send(http::verb::post, "/assets/none.js", "{}", framed, false).status, 401);
}

// A chip frame loads its chip's bound files with its key and no cookie:
// such a request reaches the chip scheme as no page's (the scheme decides it
// by the key), and nothing else of the chip scheme is open without the cookie.
TEST_F(HeadlessShellTest, AChipFrameReachesTheChipSchemeOnlyForBoundFilesWithAKey) {
  shell_->register_scheme(std::string(kPluginScheme), [](SchemeRequest req, SchemeResponder r) {
    SchemeResponse res;
    res.content_type = "application/json";
    // The answer describes the caller as the shell presented it, which lets the test read the
    // label, origin and kind from the reply.
    const std::string who = nlohmann::json{{"label", req.caller.window_label}, {"origin", req.caller.origin},
                                           {"kind", static_cast<int>(req.caller.kind)}, {"url", req.url}}
                                .dump();
    res.body.assign(who.begin(), who.end());
    r.respond(std::move(res));
  });
  const std::vector<std::pair<std::string, std::string>> framed = {{"Origin", "null"}};
  const std::string file = "/scheme/novra-plugin/__fs__/gallery/lib/a%20b.png?frame=k1";
  auto from_frame = send(http::verb::get, file, "", framed, false);
  ASSERT_EQ(from_frame.status, 200);
  auto who = nlohmann::json::parse(from_frame.body);
  EXPECT_EQ(who["label"], "");
  EXPECT_EQ(who["kind"], static_cast<int>(OriginKind::Remote));
  // The %20 and the query arrive unchanged; the scheme gets the URL still encoded.
  EXPECT_EQ(who["url"], "novra-plugin://localhost/__fs__/gallery/lib/a%20b.png?frame=k1");
  // With the page's credentials it is the main page's, as before.
  EXPECT_EQ(nlohmann::json::parse(send(http::verb::get, file, "", framed).body)["label"], "main");

  // Each target departs from the accepted form in one way, such as a missing or differently named
  // key, another folder, or another scheme. %5F is an encoded underscore, so __fs__ has to be
  // spelled out literally.
  for (const char* target : {"/scheme/novra-plugin/__fs__/gallery/lib/a.png", "/scheme/novra-plugin/__fs__/gallery/lib/a.png?other=k1",
                             "/scheme/novra-plugin/gallery/1.0.0/ui.js?frame=k1", "/scheme/novra-plugin/blob/x.png?frame=k1",
                             "/scheme/novra-plugin/%5F%5Ffs%5F%5F/gallery/lib/a.png?frame=k1",
                             "/scheme/asset/__fs__/gallery/lib/a.png?frame=k1", "/__fs__/gallery/lib/a.png?frame=k1"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(send(http::verb::get, target, "", framed, false).status, 401);
  }
  EXPECT_EQ(send(http::verb::post, file, "{}", framed, false).status, 401);
}

TEST_F(HeadlessShellTest, LoginSetsAStrictCookieThatAuthorises) {
  auto r = send(http::verb::get, "/login?token=" + shell_->token(), "", {}, false);
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.raw[http::field::location], "/");
  std::string cookie(r.raw[http::field::set_cookie]);
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  // A browser sends back only the name=value part, so the attributes from the first semicolon on
  // are cut off.
  std::string pair = cookie.substr(0, cookie.find(';'));
  // The session cookie stands behind another one, so it has to be found inside the list and not
  // just at its start.
  EXPECT_EQ(send(http::verb::post, "/ipc/echo", "[1]", {{"Cookie", "a=b; " + pair}, {"Sec-Fetch-Site", "same-origin"}}, false).body,
            "[1]");
}

// The cookie travels with any request the browser makes, also one another
// site's page starts: a command needs our page's Origin or the browser's
// word that the request is same-origin, and nothing is served cross-site.
TEST_F(HeadlessShellTest, TheCookieAuthorisesOnlyRequestsFromOurOwnPage) {
  const std::string cookie = "novra_session=" + shell_->token();
  // Built by hand because an Origin has no trailing slash, while url() ends in one.
  const std::string ours = "http://127.0.0.1:" + std::to_string(port_);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Where both headers are present, a cross-site mark outweighs a matching Origin. A command with
  // neither is refused, although the cookie is right.
  struct Case {
    const char* name;
    http::verb verb;
    std::string target;
    Headers headers;
    int status;
  } cases[] = {
      {"a command from our page's fetch", http::verb::post, "/ipc/echo", {{"Origin", ours}, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {"a command with our Origin only", http::verb::post, "/ipc/echo", {{"Origin", ours}}, 200},
      {"a command marked same-origin only", http::verb::post, "/ipc/echo", {{"Sec-Fetch-Site", "same-origin"}}, 200},
      {"a cross-site form without Origin", http::verb::post, "/ipc/echo", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"a cross-site request naming our Origin", http::verb::post, "/ipc/echo", {{"Origin", ours}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"a command with neither", http::verb::post, "/ipc/echo", {}, 403},
      {"a command from a same-site page without Origin", http::verb::post, "/ipc/echo", {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"a command the user typed", http::verb::post, "/ipc/echo", {{"Sec-Fetch-Site", "none"}}, 403},
      {"the user opening the page", http::verb::get, "/", {{"Sec-Fetch-Site", "none"}}, 200},
      {"the page loading its files", http::verb::get, "/scheme/asset/a.html", {{"Sec-Fetch-Site", "same-origin"}}, 200},
      {"another site embedding our page", http::verb::get, "/", {{"Sec-Fetch-Site", "cross-site"}}, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headers headers = c.headers;
    headers.emplace_back("Cookie", cookie);
    headers.emplace_back("Content-Type", "application/json");
    // auth is false, so the cookie alone authorises the request and the outcome depends on the
    // headers of the case.
    Reply r = send(c.verb, c.target, c.verb == http::verb::post ? "[1]" : "", headers, false);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 403) {
      EXPECT_EQ(r.body, R"("refused: a request with the session cookie must come from this program's own page")");
    }
  }
  // The bearer token is not sent by a browser on its own: it needs neither.
  EXPECT_EQ(send(http::verb::post, "/ipc/echo", "[3]", {{"Sec-Fetch-Site", "cross-site"}}).body, "[3]");
}

TEST_F(HeadlessShellTest, EventsAndChannelMessagesReachTheWebSocket) {
  net::io_context ioc;
  beast::websocket::stream<tcp::socket> ws(ioc);
  ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
  // The decorator adds the token to the upgrade request, so it must be set before the handshake is
  // made.
  ws.set_option(beast::websocket::stream_base::decorator([this](beast::websocket::request_type& req) {
    req.set(http::field::authorization, "Bearer " + shell_->token());
  }));
  ws.handshake("127.0.0.1:" + std::to_string(port_), "/events");
  auto read = [&] {
    // A WebSocket read ends at a message boundary, so each message can have a fresh buffer, unlike
    // answers read from a plain HTTP stream.
    beast::flat_buffer b;
    ws.read(b);
    return nlohmann::json::parse(beast::buffers_to_string(b.data()));
  };
  auto hello = read();
  ASSERT_EQ(hello["kind"], "hello");
  // The id of this page is needed further down to tell the shell which socket a channel message
  // belongs to.
  const std::string page = hello["page"];

  EXPECT_EQ(call("emit", R"({"type":"pluginsChanged"})").status, 200);
  auto ev = read();
  EXPECT_EQ(ev["kind"], "event");
  EXPECT_EQ(ev["event"], "engine-event");
  // The command emitted its payload as text, but it arrives as a JSON object inside the message
  // and not as a quoted string.
  EXPECT_EQ(ev["payload"], (nlohmann::json{{"type", "pluginsChanged"}}));

  // The header ties the call to the socket that was greeted with this page id; channel 9 is then
  // delivered there.
  EXPECT_EQ(call("progress", R"({"onProgress":{"__novraChannel":9}})", {{"X-Novra-Page", page}}).body, "true");
  auto ch = read();
  EXPECT_EQ(ch["kind"], "channel");
  EXPECT_EQ(ch["id"], 9);
  EXPECT_EQ(ch["payload"]["done"], 0.5);
}

TEST_F(HeadlessShellTest, ExitEndsRunWithTheCode) {
  shell_->post_to_main([this] { shell_->exit(3); });
  // The join comes first because the loop thread writes exit_code_ as run() returns.
  main_.join();
  EXPECT_EQ(exit_code_, 3);
}

// Whoever waits on work the ended loop will never run hears so at once (its
// promise breaks), for work queued behind the exit and work posted later.
TEST_F(HeadlessShellTest, WorkTheEndedLoopWillNotRunIsDroppedAtOnce) {
  auto posted = [this] {
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    // The promise is moved into the closure, which leaves no other owner. When the shell drops the
    // closure unrun, the promise is destroyed and its future gets a broken-promise error.
    shell_->post_to_main([promise = std::move(promise)] { promise->set_value(); });
    return future;
  };
  shell_->post_to_main([this] { shell_->exit(3); });
  auto queued = posted();
  main_.join();
  // Posted after the join, so no loop is left to take it, whereas the one before was posted behind
  // the exit request.
  auto later = posted();
  for (auto* future : {&queued, &later}) {
    // A wait of zero seconds accepts no delay: the future must already be ready when it is looked
    // at.
    ASSERT_EQ(future->wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // Had the work run after all, get() would return normally, so the throw is what tells dropped
    // work from finished work.
    EXPECT_THROW(future->get(), std::future_error);
  }
}

}  // namespace
}  // namespace novra::shell
