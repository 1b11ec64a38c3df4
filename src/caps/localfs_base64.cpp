#include "src/caps/localfs_base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace novra::app::caps {
namespace {

constexpr std::array<std::int8_t, 256> kTable = [] {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

std::string invalid_symbol(std::string_view text, std::size_t offset) {
  return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[offset]), offset);
}

}  // namespace

std::expected<std::string, std::string> localfs_base64_decode(std::string_view text) {
  const std::size_t symbols = std::min(text.find('='), text.size());
  for (std::size_t i = 0; i < symbols; ++i)
    if (kTable[static_cast<unsigned char>(text[i])] < 0) return std::unexpected(invalid_symbol(text, i));
  // Padding ends the text: a symbol after it makes the first "=" the one
  // out of place; any other byte is wrong where it stands.
  for (std::size_t i = symbols; i < text.size(); ++i) {
    if (text[i] == '=') continue;
    return std::unexpected(invalid_symbol(text, kTable[static_cast<unsigned char>(text[i])] < 0 ? i : symbols));
  }
  if (symbols % 4 == 1) return std::unexpected(fmt::format("Invalid input length: {}", text.size()));
  const std::size_t wanted_padding = (4 - symbols % 4) % 4;
  if (text.size() - symbols != wanted_padding) return std::unexpected(std::string("Invalid padding"));

  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[symbols - 1]),
                                       symbols - 1));
  return out;
}

}  // namespace novra::app::caps
