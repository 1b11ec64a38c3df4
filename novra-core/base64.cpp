/*
 * Converts bytes to base64 and back in the standard and the URL-safe alphabet. Encoding works on
 * groups of three bytes, and the URL-safe form is made by rewriting the standard one. Both
 * decoders end in decode_symbols, which looks symbols up in reverse tables built at compile time;
 * the standard decoder first settles symbols and padding itself. The order of the checks decides
 * which error a text with several faults reports.
 */
#include "novra-core/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace novra::core {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<std::int8_t, 256>;

// Inverts an alphabet: each byte maps to its 6-bit value, or to -1 if it is no symbol. Zero can't
// mark the gaps, because it is the value of 'A'.
constexpr Table table_of(std::string_view alphabet) {
  Table t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr Table kStandardTable = table_of(kStandard);
constexpr Table kUrlTable = table_of(kUrl);

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
std::int8_t value_of(const Table& table, char c) { return table[static_cast<unsigned char>(c)]; }

std::unexpected<Base64Error> invalid_symbol(std::string_view text, std::size_t offset) {
  return std::unexpected(
      Base64Error{fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[offset]), offset)});
}

// Decodes symbols only (no padding); `full_length` is the length of the text
// they came from, for the error text.
std::expected<std::string, Base64Error> decode_symbols(std::string_view symbols, const Table& table,
                                                       std::size_t full_length) {
  for (std::size_t i = 0; i < symbols.size(); ++i)
    if (value_of(table, symbols[i]) < 0) return invalid_symbol(symbols, i);
  // Two leftover symbols hold one byte and three hold two, but a single one has only six bits, too
  // few for a byte.
  if (symbols.size() % 4 == 1)
    return std::unexpected(Base64Error{fmt::format("Invalid input length: {}", full_length)});
  std::string out;
  out.reserve(symbols.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : symbols) {
    // Bits already written out stay in acc and are shifted off its top in time; only the lowest
    // `bits` bits still count. "TQ" is 19 and 16, so acc is 1232 with 12 bits; shifted right by 4
    // it gives 77, "M".
    acc = (acc << 6) | static_cast<std::uint32_t>(value_of(table, c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Here 0, 2 or 4 bits are left over, and they must be zero so that a byte string has just one
  // accepted spelling. "TR" would also decode to "M", but leaves a 1 and is refused with symbol
  // 82, offset 1.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    const std::size_t last = symbols.size() - 1;
    return std::unexpected(Base64Error{
        fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(symbols[last]), last)});
  }
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kStandard[(n >> 18) & 63];
    out += kStandard[(n >> 12) & 63];
    out += kStandard[(n >> 6) & 63];
    out += kStandard[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    out += kStandard[(n >> 18) & 63];
    out += kStandard[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kStandard[(n >> 18) & 63];
    out += kStandard[(n >> 12) & 63];
    out += kStandard[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64url_encode_unpadded(std::string_view bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

std::expected<std::string, Base64Error> base64_decode(std::string_view text) {
  // find gives npos when there is no "=", and min turns that into the whole length.
  const std::size_t symbols = std::min(text.find('='), text.size());
  for (std::size_t i = 0; i < symbols; ++i)
    if (value_of(kStandardTable, text[i]) < 0) return invalid_symbol(text, i);
  // Padding ends the text: a symbol after it makes the first "=" the one
  // out of place; any other byte is wrong where it stands.
  for (std::size_t i = symbols; i < text.size(); ++i) {
    if (text[i] == '=') continue;
    // In "QQ=A" the "A" is a proper symbol, so the "=" at offset 2 is reported; in "QQ=*" it is
    // the "*" at offset 3.
    return invalid_symbol(text, value_of(kStandardTable, text[i]) < 0 ? i : symbols);
  }
  if (symbols % 4 == 1) return std::unexpected(Base64Error{fmt::format("Invalid input length: {}", text.size())});
  // Remainders 2 and 3 want two and one "="; the outer % 4 turns the 4 of a complete group into 0.
  const std::size_t wanted_padding = (4 - symbols % 4) % 4;
  if (text.size() - symbols != wanted_padding) return std::unexpected(Base64Error{"Invalid padding"});
  return decode_symbols(text.substr(0, symbols), kStandardTable, text.size());
}

std::expected<std::string, Base64Error> base64url_decode_unpadded(std::string_view text) {
  return decode_symbols(text, kUrlTable, text.size());
}

}  // namespace novra::core
