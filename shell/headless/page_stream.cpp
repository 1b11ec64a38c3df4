/*
 * Registers each upgraded page connection in the shared Core and carries JSON text to it over a
 * WebSocket. start_page_stream creates the stream, which names itself, completes the handshake and
 * greets the page; send_to_page and broadcast then find it through Core's page table. That table
 * holds streams weakly, so it is the pending handlers, each capturing self, that keep a stream
 * alive. The table is used under pages_mutex, the queue on the socket's executor.
 */
#include "shell/headless/page_stream.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace novra::shell::headless {

namespace websocket = beast::websocket;

class PageStream : public std::enable_shared_from_this<PageStream> {
 public:
  PageStream(tcp::socket socket, std::shared_ptr<Core> core) : ws_(std::move(socket)), core_(std::move(core)) {}

  void start(Request req) {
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
      // A size of 1 means no write was under way. Otherwise the message waits for an earlier
      // write's handler, so two async_write calls do not overlap.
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
      // The message can go only now: async_write reads the string in place until its handler runs.
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->write_next();
    });
  }
  void drop() {
    std::lock_guard lock(core_->pages_mutex);
    // A read and a write may both fail and end here; the second erase finds nothing.
    core_->pages.erase(page_);
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<Core> core_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::string page_;
};

void start_page_stream(tcp::socket socket, std::shared_ptr<Core> core, Request upgrade) {
  std::make_shared<PageStream>(std::move(socket), std::move(core))->start(std::move(upgrade));
}

void Core::send_to_page(const std::string& page, std::string message) {
  std::shared_ptr<PageStream> s;
  {
    std::lock_guard lock(pages_mutex);
    auto it = pages.find(page);
    // A stream that is already going away yields null, and the message is dropped.
    if (it != pages.end()) s = it->second.lock();
  }
  if (s) s->send(std::move(message));
}

void Core::broadcast(std::string message) {
  std::vector<std::shared_ptr<PageStream>> all;
  {
    std::lock_guard lock(pages_mutex);
    for (auto& [_, w] : pages) {
      if (auto s = w.lock()) all.push_back(std::move(s));
    }
  }
  for (auto& s : all) s->send(message);
}

}  // namespace novra::shell::headless
