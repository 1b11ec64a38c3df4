/*
 * Each typed read peeks at the next byte first, so a value of another kind returns false before
 * any of it is consumed. Scalars then go to the inherited lexer functions, while skip() walks a
 * whole value with its own stack and leaves depth_ as it was. A token that fails partway leaves
 * the cursor inside it, so the same read cannot be tried again from there.
 */
#include "novra-core/json_cursor.hpp"

#include <algorithm>
#include <vector>

namespace novra::core::json {

bool Cursor::null() { return peek() == 'n' && parse_literal("null", 4); }

bool Cursor::boolean(bool& out) {
  const char c = peek();
  if (c == 't') {
    // Set before the word is checked: "trx" leaves true here and still returns false, so `out`
    // counts only on success.
    out = true;
    return parse_literal("true", 4);
  }
  if (c == 'f') {
    out = false;
    return parse_literal("false", 5);
  }
  return false;
}

bool Cursor::string(std::string_view& out) { return peek() == '"' && parse_string(out, string_scratch_); }

bool Cursor::string(std::string& out) {
  std::string_view view;
  if (!string(view)) return false;
  out.assign(view);
  return true;
}

bool Cursor::number(Number& out) {
  const char c = peek();
  return (c == '-' || (c >= '0' && c <= '9')) && parse_number(out);
}

bool Cursor::skip(std::string_view* text, std::uint32_t* deepest) {
  struct Open {
    char close;
    bool any = false;
  };
  // No recursion: the value may nest as deep as the text likes until the
  // limit says no.
  std::vector<Open> open;
  std::uint32_t max_level = 0;
  // One value at p_ (white space skipped): a scalar read whole, or a container opened.
  auto value = [&]() {
    if (p_ >= n_) return false;
    switch (const char c = s_[p_]) {
      case '{':
      case '[':
        open.push_back(Open{c == '{' ? '}' : ']'});
        // Counts the containers already entered too: with depth_ at 100, 27 more may open and the
        // 28th fails.
        if (depth_ + open.size() > kMaxDepth) return false;
        max_level = std::max(max_level, static_cast<std::uint32_t>(open.size()));
        ++p_;
        return true;
      case '"': {
        std::string_view ignored;
        return parse_string(ignored, string_scratch_);
      }
      case 't': return parse_literal("true", 4);
      case 'f': return parse_literal("false", 5);
      case 'n': return parse_literal("null", 4);
      default: {
        Number ignored;
        return (c == '-' || (c >= '0' && c <= '9')) && parse_number(ignored);
      }
    }
  };
  skip_ws();
  const std::size_t begin = p_;
  if (!value()) return false;
  while (!open.empty()) {
    Open& top = open.back();
    skip_ws();
    if (p_ >= n_) return false;
    char c = s_[p_];
    if (c == top.close) {
      ++p_;
      open.pop_back();
      continue;
    }
    if (top.any) {
      if (c != ',') return false;
      ++p_;
      skip_ws();
      if (p_ >= n_) return false;
      c = s_[p_];
      if (c == top.close) return false;  // a trailing comma
    }
    top.any = true;
    if (top.close == '}') {
      std::string_view key;
      if (c != '"' || !parse_string(key, key_scratch_)) return false;
      skip_ws();
      if (p_ >= n_ || s_[p_] != ':') return false;
      ++p_;
      skip_ws();
    }
    // `top` must not be used after this call, since a push_back in value() can move the vector's
    // storage.
    if (!value()) return false;
  }
  // Both results are written only on success; "[[1],{}]" gives a depth of 2.
  if (text != nullptr) *text = std::string_view(s_ + begin, p_ - begin);
  if (deepest != nullptr) *deepest = max_level;
  return true;
}

}  // namespace novra::core::json
