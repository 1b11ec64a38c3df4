#pragma once
// A parsed JSON text. The value is a nlohmann::json, the program's one JSON
// value type; what the strict record readers need beyond the value is kept
// beside it: the text, to find the place of a failure (found by reading the
// text again, only when an error needs it), the repeated member names (the
// value keeps the last of each) and the containers nested deeper than the
// readers take. Parsing and destroying use no recursion, however deep the
// text nests.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "novra-core/json_error.hpp"

namespace novra::core::json {

// Containers nested deeper than this are refused where they are read.
inline constexpr std::uint32_t kMaxDepth = 127;

// Integers that fit a signed 64-bit number are Int (also the non-negative
// ones); larger non-negative ones that fit 64 bits unsigned are UInt; every
// other number (a fraction, an exponent, or too large) is Float.
enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

// Where a value stands in its text. Places are counts of bytes read up to and
// including a byte, the way the error texts report them: `begin` the value's
// first byte, `end` its last, `key_end` the closing quote of its member name.
struct Place {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t key_end = 0;
};

class ValueRef;

class Document {
 public:
  Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  ValueRef root() const;
  // Hands over the whole value, leaving null in its place.
  nlohmann::json release();
  // Moves `v`, a value of this document, out of it and leaves null where it
  // stood: a reader that keeps a large value takes it instead of a copy.
  nlohmann::json take(ValueRef v);

  // Line (from 1) and column after `consumed` bytes of the text were read.
  std::pair<std::size_t, std::size_t> place(std::size_t consumed) const;
  Error error_at(std::size_t consumed, std::string message) const;
  // The place of `v`, a value of this document, found by reading the text.
  Place place_of(const nlohmann::json* v) const;

  // A member name repeated in one object: the place of the repeat's name.
  struct Repeat {
    std::string key;
    std::size_t key_end;
  };
  // Repeats within the object `v`, in the order of the text.
  std::vector<const Repeat*> repeats_in(const nlohmann::json& v) const;

  std::uint32_t max_depth() const { return max_depth_; }
  // Containers nested deeper than kMaxDepth: their level and first byte.
  struct Deep {
    std::uint32_t depth;
    std::size_t begin;
  };
  const Deep* deep(const nlohmann::json& v) const;

 private:
  friend std::expected<Document, Error> parse(std::string text);
  friend std::expected<Document, Error> parse_view(std::string_view text);
  friend class Builder;
  // A container's own storage (its map or vector), or null for any other value.
  static const void* storage_of(const nlohmann::json& v);
  std::unique_ptr<std::string> owned_text_;  // none when the text is the caller's
  std::string_view text_;
  std::unique_ptr<nlohmann::json> value_;  // on the heap: its address outlives moves
  std::uint32_t max_depth_ = 0;
  // Keyed by the container's own storage (the object's map or the array's
  // vector), which stays where it is while the values holding it move.
  std::vector<std::pair<const void*, Repeat>> repeats_;
  std::unordered_map<const void*, Deep> deep_;
};

// Parses one JSON value followed by nothing but white space. Strings must be
// valid UTF-8; a repeated member name keeps its last value and is noted (the
// record readers decide).
[[nodiscard]] std::expected<Document, Error> parse(std::string text);
// The same over a text the caller keeps, which must outlive the document: a
// large request's text is then not held twice.
[[nodiscard]] std::expected<Document, Error> parse_view(std::string_view text);

// A view of one value: of a document, whose errors carry their place in the
// text, or of a value made in the program, whose errors carry none.
class ValueRef {
 public:
  ValueRef(const Document* doc, const nlohmann::json* v, std::string_view key = {})
      : doc_(doc), v_(v), key_(key) {}
  explicit ValueRef(const nlohmann::json& v) : doc_(nullptr), v_(&v) {}

  Kind kind() const;
  bool is_null() const;
  bool is_object() const;
  bool is_array() const;
  bool is_string() const;
  bool as_bool() const;
  std::int64_t as_int() const;
  std::uint64_t as_uint() const;
  double as_double() const;  // any number
  std::string_view as_string() const;
  std::uint32_t size() const;  // of an array or object; 0 for any other value
  std::string_view key() const { return key_; }
  const nlohmann::json& json() const { return *v_; }

  // Children of an array or object: elements in order, members by name.
  class Iterator {
   public:
    ValueRef operator*() const;
    Iterator& operator++();
    bool operator==(const Iterator& other) const;

   private:
    friend class ValueRef;
    const Document* doc_ = nullptr;
    const nlohmann::json* container_ = nullptr;
    std::size_t index_ = 0;  // arrays: the element
    // Objects: the member, a position in the object's map (kept as bytes so
    // that this header needs no more of nlohmann's than its declarations).
    alignas(void*) unsigned char member_[sizeof(void*)] = {};
  };
  struct Children {
    Iterator b, e;
    Iterator begin() const { return b; }
    Iterator end() const { return e; }
  };
  Children children() const;

  // Objects: the member named `key`, and whether the text gave that name more
  // than once (the value is the last one's).
  std::optional<ValueRef> member(std::string_view key) const;
  bool repeats(std::string_view key) const;

  // Errors placed at the end of this value, at its key, or at its first byte.
  Error error(std::string message) const;
  Error key_error(std::string message) const;
  Error begin_error(std::string message) const;
  const Document* document() const { return doc_; }

  // "integer `5`", "string \"x\"", "map", ...: the value as error texts describe it.
  std::string describe() const;

 private:
  const Document* doc_;
  const nlohmann::json* v_;
  std::string_view key_;
};

inline ValueRef Document::root() const { return ValueRef(this, value_.get()); }

}  // namespace novra::core::json
