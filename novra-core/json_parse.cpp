#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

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

// What the parser reports a value as: a member of an object (its name and
// the place of the name's closing quote) or an element of an array, or the
// whole text's value.
struct Member {
  std::string_view key;
  std::size_t key_end = 0;
};

// Reads one JSON text and reports its values to `Sink` as it goes: the
// builder of the document's value, or the finder of one value's place.
template <typename Sink>
class Parser {
 public:
  Parser(const std::string& text, Sink& sink) : s_(text.data()), n_(text.size()), sink_(sink) {}

  // On failure returns the message and sets fail_at_ (bytes consumed).
  bool run();
  std::string message;
  std::size_t fail_at = 0;
  std::uint32_t max_depth = 0;

 private:
  struct Open {
    bool object;
    bool any = false;  // a member or element was read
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

  // `out` views the text, or `scratch` when the string had escapes.
  bool parse_string(std::string_view& out, std::string& scratch);
  bool parse_number(const Member& m, std::size_t begin);
  bool parse_literal(const char* word, std::size_t len);
  bool parse_scalar_or_open(const Member& m);

  const char* s_;
  std::size_t n_;
  std::size_t p_ = 0;
  Sink& sink_;
  std::vector<Open> stack_;
  std::string key_scratch_;
  std::string string_scratch_;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


template <typename Sink>
bool Parser<Sink>::parse_string(std::string_view& out, std::string& buf) {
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

  buf.assign(s_ + start, p_ - start);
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
  out = buf;
  return true;
}

template <typename Sink>
bool Parser<Sink>::parse_number(const Member& m, std::size_t begin) {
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
  const char* first = s_ + start;
  const char* last = s_ + p_;
  if (!is_float) {
    if (negative) {
      std::int64_t v;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        sink_.integer(m, begin, p_, v);
        return true;
      }
    } else {
      std::uint64_t v;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        if (v <= static_cast<std::uint64_t>(INT64_MAX))
          sink_.integer(m, begin, p_, static_cast<std::int64_t>(v));
        else
          sink_.unsigned_integer(m, begin, p_, v);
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
  sink_.number(m, begin, p_, d);
  return true;
}

template <typename Sink>
bool Parser<Sink>::parse_literal(const char* word, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i, ++p_) {
    if (p_ >= n_) return fail_eof("EOF while parsing a value");
    if (s_[p_] != word[i]) return fail(p_ + 1, "expected ident");
  }
  return true;
}

// Parses the value at p_ (white space already skipped). A container is only
// opened (pushed); its members are read by run().
template <typename Sink>
bool Parser<Sink>::parse_scalar_or_open(const Member& m) {
  if (p_ >= n_) return fail_eof("EOF while parsing a value");
  const std::size_t begin = p_ + 1;
  char c = s_[p_];
  switch (c) {
    case '{':
    case '[': {
      auto depth = static_cast<std::uint32_t>(stack_.size() + 1);
      if (depth > max_depth) max_depth = depth;
      sink_.open(m, begin, depth, c == '{');
      stack_.push_back(Open{c == '{'});
      ++p_;
      return true;
    }
    case '"': {
      std::string_view text;
      if (!parse_string(text, string_scratch_)) return false;
      sink_.string(m, begin, p_, text);
      return true;
    }
    case 't':
    case 'f':
      if (!(c == 't' ? parse_literal("true", 4) : parse_literal("false", 5))) return false;
      sink_.boolean(m, begin, p_, c == 't');
      return true;
    case 'n':
      if (!parse_literal("null", 4)) return false;
      sink_.null(m, begin, p_);
      return true;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return parse_number(m, begin);
      return fail(p_ + 1, "expected value");
  }
}

template <typename Sink>
bool Parser<Sink>::run() {
  skip_ws();
  if (!parse_scalar_or_open(Member{})) return false;
  while (!stack_.empty()) {
    if (sink_.done()) return true;
    Open& top = stack_.back();
    const bool is_object = top.object;
    skip_ws();
    if (p_ >= n_) return fail_eof(is_object ? "EOF while parsing an object" : "EOF while parsing a list");
    char c = s_[p_];
    if (c == (is_object ? '}' : ']')) {
      ++p_;
      sink_.close(p_);
      stack_.pop_back();
      continue;
    }
    if (top.any) {
      if (c != ',') return fail(p_ + 1, is_object ? "expected `,` or `}`" : "expected `,` or `]`");
      ++p_;
      skip_ws();
      if (p_ >= n_) return fail_eof(is_object ? "EOF while parsing an object" : "EOF while parsing a value");
      c = s_[p_];
      if (c == (is_object ? '}' : ']')) return fail(p_ + 1, "trailing comma");
    }
    top.any = true;
    if (!is_object) {
      if (!parse_scalar_or_open(Member{})) return false;
      continue;
    }
    if (c != '"') return fail(p_ + 1, "key must be a string");
    Member m;
    if (!parse_string(m.key, key_scratch_)) return false;
    m.key_end = p_;
    skip_ws();
    if (p_ >= n_) return fail_eof("EOF while parsing an object");
    if (s_[p_] != ':') return fail(p_ + 1, "expected `:`");
    ++p_;
    skip_ws();
    if (!parse_scalar_or_open(m)) return false;
  }
  if (sink_.done()) return true;
  skip_ws();
  if (p_ < n_) return fail(p_ + 1, "trailing characters");
  return true;
}

// Finds the place of one value of a document by reading its text again
// beside the value. Where a member name repeats, the value holds the last
// one's, so the reading goes on to the end and the last match counts.
class Locator {
 public:
  Locator(const nlohmann::json* root, const nlohmann::json* target, bool repeats)
      : root_(root), target_(target), to_the_end_(repeats) {}

  bool done() const { return found_ && !to_the_end_; }
  const Place& place() const { return place_; }

  void null(const Member& m, std::size_t begin, std::size_t end) { scalar(m, begin, end); }
  void boolean(const Member& m, std::size_t begin, std::size_t end, bool) { scalar(m, begin, end); }
  void integer(const Member& m, std::size_t begin, std::size_t end, std::int64_t) { scalar(m, begin, end); }
  void unsigned_integer(const Member& m, std::size_t begin, std::size_t end, std::uint64_t) {
    scalar(m, begin, end);
  }
  void number(const Member& m, std::size_t begin, std::size_t end, double) { scalar(m, begin, end); }
  void string(const Member& m, std::size_t begin, std::size_t end, std::string_view) { scalar(m, begin, end); }

  void open(const Member& m, std::size_t begin, std::uint32_t, bool object) {
    const nlohmann::json* node = child(m);
    if (node != nullptr && !(object ? node->is_object() : node->is_array())) node = nullptr;
    stack_.push_back(Frame{node, begin, m.key_end, 0});
  }
  void close(std::size_t end) {
    Frame f = stack_.back();
    stack_.pop_back();
    if (f.node == target_) hit(Place{f.begin, end, f.key_end});
  }

 private:
  struct Frame {
    const nlohmann::json* node;  // null inside a value the document no longer holds
    std::size_t begin;
    std::size_t key_end;
    std::size_t next = 0;  // arrays: the next element's index
  };

  const nlohmann::json* child(const Member& m) {
    if (stack_.empty()) return root_;
    Frame& parent = stack_.back();
    std::size_t index = parent.next++;
    if (parent.node == nullptr) return nullptr;
    if (parent.node->is_array()) return index < parent.node->size() ? &(*parent.node)[index] : nullptr;
    auto it = parent.node->find(m.key);
    return it == parent.node->end() ? nullptr : &*it;
  }
  void scalar(const Member& m, std::size_t begin, std::size_t end) {
    if (child(m) == target_) hit(Place{begin, end, m.key_end});
  }
  void hit(const Place& p) {
    place_ = p;
    found_ = true;
  }

  const nlohmann::json* root_;
  const nlohmann::json* target_;
  bool to_the_end_;
  bool found_ = false;
  Place place_;
  std::vector<Frame> stack_;
};

}  // namespace

// Builds a document's value as the parser reads it.
class Builder {
 public:
  explicit Builder(Document& doc) : doc_(doc) {}

  static constexpr bool done() { return false; }

  void null(const Member& m, std::size_t, std::size_t) { put(m, nlohmann::json(nullptr)); }
  void boolean(const Member& m, std::size_t, std::size_t, bool v) { put(m, nlohmann::json(v)); }
  void integer(const Member& m, std::size_t, std::size_t, std::int64_t v) { put(m, nlohmann::json(v)); }
  void unsigned_integer(const Member& m, std::size_t, std::size_t, std::uint64_t v) { put(m, nlohmann::json(v)); }
  void number(const Member& m, std::size_t, std::size_t, double v) { put(m, nlohmann::json(v)); }
  void string(const Member& m, std::size_t, std::size_t, std::string_view v) { put(m, nlohmann::json(v)); }

  void open(const Member& m, std::size_t begin, std::uint32_t depth, bool object) {
    nlohmann::json* slot = put(m, object ? nlohmann::json(nlohmann::json::value_t::object)
                                         : nlohmann::json(nlohmann::json::value_t::array));
    if (depth > kMaxDepth) doc_.deep_.emplace(Document::storage_of(*slot), Document::Deep{depth, begin});
    stack_.push_back(slot);
  }
  void close(std::size_t) { stack_.pop_back(); }

 private:
  nlohmann::json* put(const Member& m, nlohmann::json&& v) {
    if (stack_.empty()) {
      *doc_.value_ = std::move(v);
      return doc_.value_.get();
    }
    nlohmann::json* parent = stack_.back();
    if (parent->is_array()) {
      auto& array = parent->get_ref<nlohmann::json::array_t&>();
      array.push_back(std::move(v));
      return &array.back();
    }
    auto& object = parent->get_ref<nlohmann::json::object_t&>();
    // Stored documents write their members in name order: a member after the
    // last one so far goes to the end without a search.
    if (object.empty() || std::prev(object.end())->first < m.key)
      return &object.emplace_hint(object.end(), std::string(m.key), std::move(v))->second;
    auto it = object.lower_bound(m.key);
    if (it != object.end() && it->first == m.key) {
      forget(it->second);
      doc_.repeats_.emplace_back(&object, Document::Repeat{std::string(m.key), m.key_end});
      it->second = std::move(v);
      return &it->second;
    }
    it = object.emplace_hint(it, std::string(m.key), std::move(v));
    return &it->second;
  }

  // A repeated name replaces its earlier value: what was noted of the
  // containers inside that value goes with them, before their storage can be
  // reused by later values.
  void forget(const nlohmann::json& old) {
    if (doc_.deep_.empty() && doc_.repeats_.empty()) return;
    std::vector<const nlohmann::json*> todo{&old};
    while (!todo.empty()) {
      const nlohmann::json* v = todo.back();
      todo.pop_back();
      const void* storage = Document::storage_of(*v);
      if (storage == nullptr) continue;
      doc_.deep_.erase(storage);
      std::erase_if(doc_.repeats_, [&](const auto& r) { return r.first == storage; });
      for (const nlohmann::json& child : *v) todo.push_back(&child);
    }
  }

  Document& doc_;
  std::vector<nlohmann::json*> stack_;
};

std::expected<Document, Error> parse(std::string text) {
  Document doc;
  doc.text_ = std::make_unique<std::string>(std::move(text));
  doc.value_ = std::make_unique<nlohmann::json>();
  Builder builder(doc);
  Parser<Builder> parser(*doc.text_, builder);
  if (!parser.run()) return std::unexpected(doc.error_at(parser.fail_at, parser.message));
  doc.max_depth_ = parser.max_depth;
  return doc;
}

Place Document::place_of(const nlohmann::json* v) const {
  Locator locator(value_.get(), v, !repeats_.empty());
  Parser<Locator> parser(*text_, locator);
  (void)parser.run();  // the text parsed once already
  return locator.place();
}

}  // namespace novra::core::json
