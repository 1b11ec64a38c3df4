#include <charconv>
#include <cstring>

#include "novra-core/json_document.hpp"
#include "novra-core/text.hpp"

namespace novra::core::json {

std::string Error::text() const {
  if (line == 0 && column == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::pair<std::size_t, std::size_t> Document::place(std::size_t consumed) const {
  const std::string& t = *text_;
  if (consumed > t.size()) consumed = t.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (const char* p = t.data(); (p = static_cast<const char*>(std::memchr(p, '\n', t.data() + consumed - p)));) {
    ++line;
    ++p;
    line_start = static_cast<std::size_t>(p - t.data());
  }
  return {line, consumed - line_start};
}

Error Document::error_at(std::size_t consumed, std::string message) const {
  auto [line, column] = place(consumed);
  return Error{std::move(message), line, column};
}

namespace {

class Parser {
 public:
  Parser(const std::string& text, std::vector<Node>& nodes, std::vector<std::unique_ptr<std::string>>& strings)
      : s_(text.data()), n_(text.size()), nodes_(nodes), strings_(strings) {}

  // On failure returns the message and sets fail_at_ (bytes consumed).
  bool run();
  std::string message;
  std::size_t fail_at = 0;

 private:
  struct Open {
    std::uint32_t index;
    std::uint32_t last_child;
  };

  bool fail(std::size_t at, const char* what) {
    message = what;
    fail_at = at;
    return false;
  }
  bool fail_eof(const char* what) { return fail(n_, what); }

  void skip_ws() {
    while (p_ < n_) {
      char c = s_[p_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
      ++p_;
    }
  }

  std::uint32_t add_node(Kind kind) {
    nodes_.emplace_back();
    Node& node = nodes_.back();
    node.kind = kind;
    node.begin = p_ + 1;
    auto index = static_cast<std::uint32_t>(nodes_.size() - 1);
    if (!stack_.empty()) {
      Open& parent = stack_.back();
      if (parent.last_child == kNoNode)
        nodes_[parent.index].first = index;
      else
        nodes_[parent.last_child].next = index;
      parent.last_child = index;
      ++nodes_[parent.index].count;
    }
    return index;
  }

  bool parse_string(std::string_view& out);
  bool parse_number(std::uint32_t index);
  bool parse_literal(const char* word, std::size_t len);
  bool parse_scalar_or_open(std::string_view key, std::size_t key_end);

  const char* s_;
  std::size_t n_;
  std::size_t p_ = 0;
  std::vector<Node>& nodes_;
  std::vector<std::unique_ptr<std::string>>& strings_;
  std::vector<Open> stack_;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


bool Parser::parse_string(std::string_view& out) {
  // p_ is at the opening quote.
  ++p_;
  const std::size_t start = p_;
  // Fast path: no escapes.
  while (p_ < n_) {
    auto c = static_cast<unsigned char>(s_[p_]);
    if (c == '"') {
      out = std::string_view(s_ + start, p_ - start);
      ++p_;
      return true;
    }
    if (c == '\\') break;
    if (c < 0x20) return fail(p_ + 1, "control character (\\u0000-\\u001F) found while parsing a string");
    if (c < 0x80) {
      ++p_;
      continue;
    }
    std::size_t len = utf8_sequence_length(std::string_view(s_ + p_, n_ - p_));
    if (len == 0) return fail(p_ + 1, "invalid unicode code point");
    p_ += len;
  }
  if (p_ >= n_) return fail_eof("EOF while parsing a string");

  auto owned = std::make_unique<std::string>(s_ + start, p_ - start);
  std::string& buf = *owned;
  while (true) {
    if (p_ >= n_) return fail_eof("EOF while parsing a string");
    auto c = static_cast<unsigned char>(s_[p_]);
    if (c == '"') {
      ++p_;
      break;
    }
    if (c < 0x20) return fail(p_ + 1, "control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      std::size_t len = utf8_sequence_length(std::string_view(s_ + p_, n_ - p_));
      if (len == 0) return fail(p_ + 1, "invalid unicode code point");
      buf.append(s_ + p_, len);
      p_ += len;
      continue;
    }
    if (c != '\\') {
      buf.push_back(static_cast<char>(c));
      ++p_;
      continue;
    }
    ++p_;
    if (p_ >= n_) return fail_eof("EOF while parsing a string");
    char e = s_[p_++];
    switch (e) {
      case '"': buf.push_back('"'); break;
      case '\\': buf.push_back('\\'); break;
      case '/': buf.push_back('/'); break;
      case 'b': buf.push_back('\b'); break;
      case 'f': buf.push_back('\f'); break;
      case 'n': buf.push_back('\n'); break;
      case 'r': buf.push_back('\r'); break;
      case 't': buf.push_back('\t'); break;
      case 'u': {
        auto read_hex = [&](std::uint32_t& v) {
          if (n_ - p_ < 4) {
            p_ = n_;
            return fail_eof("EOF while parsing a string");
          }
          v = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hex_value(s_[p_]);
            ++p_;
            if (h < 0) return fail(p_, "invalid escape");
            v = (v << 4) | static_cast<std::uint32_t>(h);
          }
          return true;
        };
        std::uint32_t cp;
        if (!read_hex(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(p_, "lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (n_ - p_ < 2 || s_[p_] != '\\' || s_[p_ + 1] != 'u')
            return fail(std::min(p_ + 1, n_), "unexpected end of hex escape");
          p_ += 2;
          std::uint32_t low;
          if (!read_hex(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail(p_, "lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        core::append_utf8(buf, static_cast<char32_t>(cp));
        break;
      }
      default:
        return fail(p_, "invalid escape");
    }
  }
  out = *owned;
  strings_.push_back(std::move(owned));
  return true;
}

bool Parser::parse_number(std::uint32_t index) {
  const std::size_t start = p_;
  bool negative = false;
  if (s_[p_] == '-') {
    negative = true;
    ++p_;
  }
  if (p_ >= n_) return fail_eof("EOF while parsing a value");
  if (s_[p_] == '0') {
    ++p_;
    if (p_ < n_ && s_[p_] >= '0' && s_[p_] <= '9') return fail(p_ + 1, "invalid number");
  } else if (s_[p_] >= '1' && s_[p_] <= '9') {
    while (p_ < n_ && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
  } else {
    return fail(p_ + 1, "invalid number");
  }
  bool is_float = false;
  if (p_ < n_ && s_[p_] == '.') {
    is_float = true;
    ++p_;
    if (p_ >= n_) return fail_eof("EOF while parsing a value");
    if (s_[p_] < '0' || s_[p_] > '9') return fail(p_ + 1, "invalid number");
    while (p_ < n_ && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
  }
  if (p_ < n_ && (s_[p_] == 'e' || s_[p_] == 'E')) {
    is_float = true;
    ++p_;
    if (p_ < n_ && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
    if (p_ >= n_) return fail_eof("EOF while parsing a value");
    if (s_[p_] < '0' || s_[p_] > '9') return fail(p_ + 1, "invalid number");
    while (p_ < n_ && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
  }
  Node& node = nodes_[index];
  node.text = std::string_view(s_ + start, p_ - start);
  node.end = p_;
  const char* first = s_ + start;
  const char* last = s_ + p_;
  if (!is_float) {
    if (negative) {
      std::int64_t v;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        node.kind = Kind::Int;
        node.num.i = v;
        return true;
      }
    } else {
      std::uint64_t v;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        if (v <= static_cast<std::uint64_t>(INT64_MAX)) {
          node.kind = Kind::Int;
          node.num.i = static_cast<std::int64_t>(v);
        } else {
          node.kind = Kind::UInt;
          node.num.u = v;
        }
        return true;
      }
    }
  }
  double d;
  auto [ptr, ec] = std::from_chars(first, last, d);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is refused.
    bool tiny = false;
    for (const char* q = first; q < last; ++q)
      if (*q == 'e' || *q == 'E') tiny = q + 1 < last && q[1] == '-';
    if (!tiny) return fail(p_, "number out of range");
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != last) {
    return fail(p_, "invalid number");
  }
  node.kind = Kind::Float;
  node.num.f = d;
  return true;
}

bool Parser::parse_literal(const char* word, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i, ++p_) {
    if (p_ >= n_) return fail_eof("EOF while parsing a value");
    if (s_[p_] != word[i]) return fail(p_ + 1, "expected ident");
  }
  return true;
}

// Parses the value at p_ (white space already skipped). A container is only
// opened (pushed); its members are read by run().
bool Parser::parse_scalar_or_open(std::string_view key, std::size_t key_end) {
  if (p_ >= n_) return fail_eof("EOF while parsing a value");
  char c = s_[p_];
  std::uint32_t index;
  switch (c) {
    case '{':
    case '[': {
      index = add_node(c == '{' ? Kind::Object : Kind::Array);
      nodes_[index].depth = static_cast<std::uint32_t>(stack_.size() + 1);
      nodes_[index].key = key;
      nodes_[index].key_end = key_end;
      stack_.push_back(Open{index, kNoNode});
      ++p_;
      return true;
    }
    case '"': {
      index = add_node(Kind::String);
      std::string_view text;
      if (!parse_string(text)) return false;
      nodes_[index].text = text;
      nodes_[index].end = p_;
      break;
    }
    case 't':
    case 'f': {
      index = add_node(Kind::Bool);
      if (!(c == 't' ? parse_literal("true", 4) : parse_literal("false", 5))) return false;
      nodes_[index].flag = c == 't';
      nodes_[index].end = p_;
      break;
    }
    case 'n': {
      index = add_node(Kind::Null);
      if (!parse_literal("null", 4)) return false;
      nodes_[index].end = p_;
      break;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        index = add_node(Kind::Null);
        if (!parse_number(index)) return false;
        break;
      }
      return fail(p_ + 1, "expected value");
  }
  nodes_[index].key = key;
  nodes_[index].key_end = key_end;
  return true;
}

bool Parser::run() {
  skip_ws();
  if (!parse_scalar_or_open({}, 0)) return false;
  while (!stack_.empty()) {
    Open& top = stack_.back();
    Node& container = nodes_[top.index];
    const bool is_object = container.kind == Kind::Object;
    const bool first_member = top.last_child == kNoNode;
    skip_ws();
    if (p_ >= n_) return fail_eof(is_object ? "EOF while parsing an object" : "EOF while parsing a list");
    char c = s_[p_];
    if (c == (is_object ? '}' : ']')) {
      ++p_;
      container.end = p_;
      stack_.pop_back();
      continue;
    }
    if (!first_member) {
      if (c != ',') return fail(p_ + 1, is_object ? "expected `,` or `}`" : "expected `,` or `]`");
      ++p_;
      skip_ws();
      if (p_ >= n_) return fail_eof(is_object ? "EOF while parsing an object" : "EOF while parsing a value");
      c = s_[p_];
      if (c == (is_object ? '}' : ']')) return fail(p_ + 1, "trailing comma");
    }
    if (!is_object) {
      if (!parse_scalar_or_open({}, 0)) return false;
      continue;
    }
    if (c != '"') return fail(p_ + 1, "key must be a string");
    std::string_view key;
    if (!parse_string(key)) return false;
    std::size_t key_end = p_;
    skip_ws();
    if (p_ >= n_) return fail_eof("EOF while parsing an object");
    if (s_[p_] != ':') return fail(p_ + 1, "expected `:`");
    ++p_;
    skip_ws();
    if (!parse_scalar_or_open(key, key_end)) return false;
  }
  skip_ws();
  if (p_ < n_) return fail(p_ + 1, "trailing characters");
  return true;
}

}  // namespace

std::expected<Document, Error> parse(std::string text) {
  Document doc;
  doc.text_ = std::make_unique<std::string>(std::move(text));
  // Typical documents hold one value for every dozen or so bytes; reserving
  // that much up front spares the growth copies of a large document.
  doc.nodes_.reserve(doc.text_->size() / 16 + 4);
  Parser parser(*doc.text_, doc.nodes_, doc.unescaped_);
  if (!parser.run()) return std::unexpected(doc.error_at(parser.fail_at, parser.message));
  return doc;
}

}  // namespace novra::core::json
