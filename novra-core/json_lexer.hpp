#pragma once
// The tokens of a strict JSON text: white space, strings, numbers and the
// literals, read the one way every reader of the text shares (the document
// parser and the cursor of readers that know a document's shape), so that
// what one accepts the other accepts too. A failure keeps its message and
// place (bytes consumed) for the error text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace novra::core::json {

// A number as the text gave it: Int when it fits a signed 64-bit integer,
// UInt when only unsigned 64 bits hold it, Float for anything else.
struct Number {
  enum class Kind : std::uint8_t { Int, UInt, Float } kind = Kind::Int;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0.0;

  // The number as a double, the way every reader converts it.
  double as_double() const {
    switch (kind) {
      case Kind::Int: return static_cast<double>(i);
      case Kind::UInt: return static_cast<double>(u);
      case Kind::Float: return d;
    }
    return d;
  }
};

class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text.data()), n_(text.size()) {}

  std::string message;
  std::size_t fail_at = 0;

 protected:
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

  // At the opening quote. `out` views the text, or `scratch` when the string
  // had escapes.
  bool parse_string(std::string_view& out, std::string& scratch);
  // At the number's first byte.
  bool parse_number(Number& out);
  bool parse_literal(const char* word, std::size_t len);

  const char* s_;
  std::size_t n_;
  std::size_t p_ = 0;
};

}  // namespace novra::core::json
