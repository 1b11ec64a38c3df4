#include <cstring>

#include <nlohmann/json.hpp>

#include "novra-core/json_document.hpp"
#include "novra-core/json_lexer.hpp"

namespace novra::core::json {

std::string Error::text() const {
  if (line == 0 && column == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::pair<std::size_t, std::size_t> Document::place(std::size_t consumed) const {
  const std::string_view t = text_;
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
class Parser : public Lexer {
 public:
  Parser(std::string_view text, Sink& sink) : Lexer(text), sink_(sink) {}

  // On failure returns false with the message and fail_at (bytes consumed).
  bool run();
  std::uint32_t max_depth = 0;

 private:
  struct Open {
    bool object;
    bool any = false;  // a member or element was read
  };

  bool number(const Member& m, std::size_t begin);
  bool parse_scalar_or_open(const Member& m);

  Sink& sink_;
  std::vector<Open> stack_;
  std::string key_scratch_;
  std::string string_scratch_;
};

template <typename Sink>
bool Parser<Sink>::number(const Member& m, std::size_t begin) {
  Number n;
  if (!parse_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::Int: sink_.integer(m, begin, p_, n.i); break;
    case Number::Kind::UInt: sink_.unsigned_integer(m, begin, p_, n.u); break;
    case Number::Kind::Float: sink_.number(m, begin, p_, n.d); break;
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
      if (c == '-' || (c >= '0' && c <= '9')) return number(m, begin);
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
  auto owned = std::make_unique<std::string>(std::move(text));
  const std::string_view view = *owned;
  auto doc = parse_view(view);
  if (doc) doc->owned_text_ = std::move(owned);
  return doc;
}

std::expected<Document, Error> parse_view(std::string_view text) {
  Document doc;
  doc.text_ = text;
  doc.value_ = std::make_unique<nlohmann::json>();
  Builder builder(doc);
  Parser<Builder> parser(doc.text_, builder);
  if (!parser.run()) return std::unexpected(doc.error_at(parser.fail_at, parser.message));
  doc.max_depth_ = parser.max_depth;
  return doc;
}

Place Document::place_of(const nlohmann::json* v) const {
  Locator locator(value_.get(), v, !repeats_.empty());
  Parser<Locator> parser(text_, locator);
  (void)parser.run();  // the text parsed once already
  return locator.place();
}

}  // namespace novra::core::json
