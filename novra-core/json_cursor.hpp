#pragma once
// Front-to-back reading of a JSON text by a reader that knows the document's
// shape and builds its records straight from the text, with no value tree in
// between (a large stored document read this way costs its records only).
//
//   Cursor c(text);
//   Number hlc;
//   bool ok = c.members([&](std::string_view key) {
//     if (key == "hlc") return c.number(hlc);
//     return c.skip();
//   }) && c.end();
//
// The cursor reads tokens with the document parser's own lexer and keeps the
// same grammar, so it accepts what parse() accepts. It has no error texts: a
// step that fails, or that finds what the reader does not expect, returns
// false, and the reader then gives the text to the strict reader, which says
// what is wrong and where. Containers nested deeper than kMaxDepth fail too.
#include <cstdint>
#include <string>
#include <string_view>

#include "novra-core/json_document.hpp"
#include "novra-core/json_lexer.hpp"

namespace novra::core::json {

class Cursor : private Lexer {
 public:
  // The cursor views the text, which must outlive it.
  explicit Cursor(std::string_view text) : Lexer(text) {}
  explicit Cursor(const char* text) : Lexer(text) {}
  Cursor(std::string&&) = delete;

  // The first byte of the next value ('{', '[', '"', 't', 'f', 'n', or the
  // number's first), or 0 at the end of the text.
  char peek() {
    skip_ws();
    return p_ < n_ ? s_[p_] : '\0';
  }
  bool is_null() { return peek() == 'n'; }

  // The members of an object: `f(key)` reads each member's value (the key
  // views the text or a scratch buffer that the next read reuses). Stops at
  // the first `f` that returns false.
  template <typename F>
  bool members(F&& f) {
    return items('{', '}', [&] {
      std::string_view key;
      if (p_ >= n_ || s_[p_] != '"' || !parse_string(key, key_scratch_)) return false;
      skip_ws();
      if (p_ >= n_ || s_[p_] != ':') return false;
      ++p_;
      return bool(f(key));
    });
  }

  // The elements of an array: `f()` reads each one.
  template <typename F>
  bool elements(F&& f) {
    return items('[', ']', [&] { return bool(f()); });
  }

  bool null();
  bool boolean(bool& out);
  // Views the text, or a scratch buffer that the next string read reuses.
  bool string(std::string_view& out);
  bool string(std::string& out);
  bool number(Number& out);

  // Passes over one value of any kind, checking it as parse() would. `text`,
  // when given, receives the value's own text; `deepest` its nesting depth
  // counted from the cursor's current level (0 for a scalar).
  bool skip(std::string_view* text = nullptr, std::uint32_t* deepest = nullptr);

  // Nothing but white space is left.
  bool end() {
    skip_ws();
    return p_ == n_;
  }

  // Containers open around the next value.
  std::uint32_t depth() const { return depth_; }

 private:
  // An object's or array's entries between `open` and `close`, separated by
  // commas (none trailing), each read by `item`.
  template <typename G>
  bool items(char open, char close, G&& item) {
    if (peek() != open || !enter()) return false;
    ++p_;
    bool any = false;
    while (true) {
      skip_ws();
      if (p_ >= n_) return false;
      if (s_[p_] == close) {
        ++p_;
        --depth_;
        return true;
      }
      if (any) {
        if (s_[p_] != ',') return false;
        ++p_;
        skip_ws();
        if (p_ < n_ && s_[p_] == close) return false;
      }
      any = true;
      if (!item()) return false;
    }
  }

  bool enter() { return ++depth_ <= kMaxDepth; }

  std::uint32_t depth_ = 0;
  std::string key_scratch_;
  std::string string_scratch_;
};

}  // namespace novra::core::json
