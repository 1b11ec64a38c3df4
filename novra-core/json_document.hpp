#pragma once
// A parsed JSON text, kept whole so that the record readers can refuse
// repeated members, tell integers from fractions and report the place of every
// failure. Nodes live in one arena: no recursion when parsing or destroying,
// however deep the text nests.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/json_error.hpp"

namespace novra::core::json {

// Integers that fit a signed 64-bit number are Int (also the non-negative
// ones); larger non-negative ones that fit 64 bits unsigned are UInt; every
// other number (a fraction, an exponent, or too large) is Float.
enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

inline constexpr std::uint32_t kNoNode = 0xffffffffu;

struct Node {
  Kind kind = Kind::Null;
  bool flag = false;          // Bool: the value
  std::uint32_t depth = 0;    // containers: nesting level, the outermost is 1
  std::uint32_t first = kNoNode;  // containers: first child
  std::uint32_t next = kNoNode;   // next sibling in the parent container
  std::uint32_t count = 0;        // containers: number of children
  // Places are counts of bytes read up to and including a byte, the way the
  // error texts report them: `begin` the value's first byte, `end` its last.
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t key_end = 0;  // object members: the key's closing quote
  std::string_view key;           // object members: the name
  std::string_view text;          // String: the value; numbers: their text
  union {
    std::int64_t i;
    std::uint64_t u;
    double f;
  } num{0};
};

class ValueRef;

class Document {
 public:
  Document() = default;
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;

  ValueRef root() const;
  // Line (from 1) and column after `consumed` bytes of the text were read.
  std::pair<std::size_t, std::size_t> place(std::size_t consumed) const;
  Error error_at(std::size_t consumed, std::string message) const;

  const Node& node(std::uint32_t index) const { return nodes_[index]; }

 private:
  friend std::expected<Document, Error> parse(std::string text);
  std::unique_ptr<std::string> text_;        // the text; strings point into it
  std::vector<std::unique_ptr<std::string>> unescaped_;  // strings that had escapes
  std::vector<Node> nodes_;
};

// Parses one JSON value followed by nothing but white space. Strings must be
// valid UTF-8; duplicate member names are kept (the record readers decide).
[[nodiscard]] std::expected<Document, Error> parse(std::string text);

// A view of one node of a document.
class ValueRef {
 public:
  ValueRef(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}

  Kind kind() const { return n().kind; }
  bool is_null() const { return n().kind == Kind::Null; }
  bool is_object() const { return n().kind == Kind::Object; }
  bool is_array() const { return n().kind == Kind::Array; }
  bool is_string() const { return n().kind == Kind::String; }
  bool as_bool() const { return n().flag; }
  std::int64_t as_int() const { return n().num.i; }
  std::uint64_t as_uint() const { return n().num.u; }
  double as_double() const;  // any number
  std::string_view as_string() const { return n().text; }
  std::string_view number_text() const { return n().text; }
  std::uint32_t size() const { return n().count; }
  std::uint32_t depth() const { return n().depth; }
  std::string_view key() const { return n().key; }

  // Children of an array or object, in document order.
  class Iterator {
   public:
    Iterator(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}
    ValueRef operator*() const { return ValueRef(doc_, index_); }
    Iterator& operator++() {
      index_ = doc_->node(index_).next;
      return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const Document* doc_;
    std::uint32_t index_;
  };
  struct Children {
    Iterator b, e;
    Iterator begin() const { return b; }
    Iterator end() const { return e; }
  };
  Children children() const { return {Iterator(doc_, n().first), Iterator(doc_, kNoNode)}; }

  // Errors placed at the end of this value, or at its key.
  Error error(std::string message) const { return doc_->error_at(n().end, std::move(message)); }
  Error key_error(std::string message) const { return doc_->error_at(n().key_end, std::move(message)); }
  Error begin_error(std::string message) const { return doc_->error_at(n().begin, std::move(message)); }
  const Document& document() const { return *doc_; }
  std::uint32_t index() const { return index_; }

  // "integer `5`", "string \"x\"", "map", ...: the value as error texts describe it.
  std::string describe() const;

 private:
  const Node& n() const { return doc_->node(index_); }
  const Document* doc_;
  std::uint32_t index_;
};

inline ValueRef Document::root() const { return ValueRef(this, 0); }

}  // namespace novra::core::json
