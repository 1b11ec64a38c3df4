#include "novra-core/vault_scope.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include "novra-core/text.hpp"
#include "novra-core/unicode_text.hpp"

namespace novra::core {
namespace {

bool scope_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

bool printable(std::int32_t cp) {
  if (cp == ' ') return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return false;
    default: return true;
  }
}

std::string hex16(std::uint64_t h) { return fmt::format("{:016x}", h); }

}  // namespace

std::string quoted_text_literal(std::string_view text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t i = 0, size = static_cast<utf8proc_ssize_t>(text.size());
  while (i < size) {
    std::int32_t cp;
    auto n = utf8proc_iterate(p + i, size - i, &cp);
    if (n <= 0) {  // not UTF-8: show the byte as its code
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[static_cast<std::size_t>(i)]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (printable(cp)) out.append(text.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(n)));
        else out += fmt::format("\\u{{{:x}}}", cp);
    }
    i += n;
  }
  return out + "\"";
}

std::expected<std::string, TextError> vault_scope_parse(std::string_view name) {
  std::string_view trimmed = unicode_trim(name);
  if (trimmed.empty() || trimmed == kMainVaultScope) return std::string(kMainVaultScope);
  bool ok = trimmed.size() <= 64;
  for (char c : trimmed) ok = ok && scope_char(c);
  if (ok) return std::string(trimmed);
  return std::unexpected(TextError{"invalid vault scope " + quoted_text_literal(trimmed) +
                                   " \xE2\x80\x94 want 1-64 chars of [a-z0-9_-]"});
}

std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t hash) {
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string vault_normalize_path(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  return nfc_normalize(slashed);
}

std::string vault_path_id(std::string_view rel_path, std::uint64_t size) {
  std::string key = unicode_lower(vault_normalize_path(rel_path));
  std::uint64_t h = fnv1a64(key);
  h = fnv1a64(std::string_view("\x01", 1), h);
  char le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<char>((size >> (8 * i)) & 0xff);
  h = fnv1a64(std::string_view(le, 8), h);
  return "pv1:" + hex16(h);
}

std::string material_auto_id(std::string_view bytes) { return "matauto:" + hex16(fnv1a64(bytes)); }

ChannelPacking channel_packing(std::string_view r, std::string_view g, std::string_view b) {
  return ChannelPacking{std::string(r), std::string(g), std::string(b), std::nullopt};
}

std::optional<ChannelPacking> channel_packing_for_token(std::string_view token) {
  if (token == "orm" || token == "arm") return channel_packing("ao", "roughness", "metallic");
  if (token == "rma") return channel_packing("roughness", "metallic", "ao");
  if (token == "mra") return channel_packing("metallic", "roughness", "ao");
  return std::nullopt;
}

}  // namespace novra::core
