/*
 * Finds a body's media type by walking a table of signatures in order and returning the type of
 * the first row whose test accepts the bytes. Most rows compare fixed bytes at fixed offsets; HTML
 * and XML are matched as text after leading blanks, MP4 by its brand, and Matroska and WebM by a
 * short search in their common header. A body too short for a pattern fails that pattern instead
 * of being read past its end, so an empty body has no type.
 */
#include "novra-ui/asset_signature.hpp"

#include <cctype>
#include <initializer_list>

namespace novra::ui {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Compares the bytes from offset on with sig, after checking that the whole pattern fits: four
// values at offset 4 need a body of at least 8 bytes. A negative value in sig accepts whatever
// byte stands there, but the byte must still exist.
bool at(Bytes b, std::size_t offset, std::initializer_list<int> sig) {
  if (b.size() < offset + sig.size()) return false;
  std::size_t i = offset;
  for (int c : sig) {
    if (c >= 0 && b[i] != static_cast<std::uint8_t>(c)) return false;
    ++i;
  }
  return true;
}

// Compares without regard to letter case, so "<!DOCTYPE HTML" and "<!doctype html" are equal. The
// cast of the text's characters is needed because std::tolower is undefined for negative values
// other than EOF, and plain char may be signed; the body's bytes are unsigned already.
bool starts_text_ci(Bytes b, std::size_t offset, std::string_view text) {
  if (b.size() < offset + text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(b[offset + i]) != std::tolower(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Returns the index of the first byte that is neither part of a leading UTF-8 byte order mark nor
// a blank. For a body of blanks alone this equals the size, and the length check in starts_text_ci
// then rejects it.
std::size_t skip_blanks(Bytes b) {
  std::size_t i = 0;
  if (at(b, 0, {0xEF, 0xBB, 0xBF})) i = 3;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == '\f')) ++i;
  return i;
}

// Accepts a body whose first text is one of two tags, in any letter case. Leading comments or
// other tags are not skipped, so a page that starts with "<head>" is not recognised here.
bool html(Bytes b) {
  const std::size_t i = skip_blanks(b);
  for (std::string_view tag : {"<!doctype html", "<html"}) {
    if (starts_text_ci(b, i, tag)) {
      std::size_t end = i + tag.size();
      // The tag must end here, or "<htmlx" would pass as "<html". For "<!doctype html>" the tag is
      // 14 bytes long and the byte at index 14 is ">". The test against the size comes first, so
      // that b[end] is not read beyond the body.
      if (end == b.size() || b[end] == ' ' || b[end] == '>' || b[end] == '\n' || b[end] == '\r' || b[end] == '\t')
        return true;
    }
  }
  return false;
}

// Bytes 4 to 7 must spell "ftyp" and bytes 8 to 11 must be one of the listed brands. The other
// brands a file may declare later in that box are not read.
bool mp4(Bytes b) {
  if (!at(b, 4, {'f', 't', 'y', 'p'}) || b.size() < 12) return false;
  // All four bytes are compared, hence the trailing space in "F4V ". Brands starting with "M4V" or
  // "M4A", and "qt  ", are absent from this list, which leaves such files to their own rows
  // further down the table.
  for (std::string_view brand : {"avc1", "dash", "iso2", "iso3", "iso4", "iso5", "iso6", "isom", "mmp4", "mp41",
                                 "mp42", "mp4v", "mp71", "MSNV", "NDAS", "NDSC", "NSDC", "NSDH", "NDSM", "NDSP",
                                 "NDSS", "NDXC", "NDXH", "NDXM", "NDXP", "NDXS", "F4V ", "F4P "}) {
    if (std::string_view(reinterpret_cast<const char*>(b.data()) + 8, 4) == brand) return true;
  }
  return false;
}

// Matroska and WebM open with the same four EBML bytes and differ in the document type stored in
// the header, so that element has to be found and its text compared.
bool ebml_doctype(Bytes b, std::string_view doctype) {
  if (!at(b, 0, {0x1A, 0x45, 0xDF, 0xA3})) return false;
  // The search stays within the first 64 bytes, or the whole body if it is shorter; the loop
  // bounds keep the compared text inside this limit too.
  const std::size_t limit = b.size() < 64 ? b.size() : 64;
  for (std::size_t i = 4; i + 2 + doctype.size() <= limit; ++i) {
    // 0x42 0x82 is the identifier of the DocType element. If the text after it does not fit, the
    // scan goes on, since the same two bytes may also occur inside another value.
    if (b[i] == 0x42 && b[i + 1] == 0x82) {
      // Tries the text at two places, directly after the identifier and one byte later, to step
      // over a one-byte length. In 42 82 84 "webm" the text is found at i + 3.
      for (std::size_t j = i + 2; j + doctype.size() <= limit && j < i + 4; ++j) {
        if (std::string_view(reinterpret_cast<const char*>(b.data()) + j, doctype.size()) == doctype) return true;
      }
    }
  }
  return false;
}

// A media type and the test for it. The test is a plain function pointer, to which a lambda
// without captures converts, so the table can be a compile-time constant.
struct Signature {
  std::string_view type;
  bool (*matches)(Bytes);
};

// Order matters: the first match wins.
constexpr Signature kSignatures[] = {
    {"application/wasm", [](Bytes b) { return at(b, 0, {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00}); }},
    {"application/x-executable", [](Bytes b) { return at(b, 0, {0x7F, 'E', 'L', 'F'}); }},
    {"application/vnd.microsoft.portable-executable", [](Bytes b) { return at(b, 0, {'M', 'Z'}); }},
    {"application/java", [](Bytes b) { return at(b, 0, {0xCA, 0xFE, 0xBA, 0xBE}); }},
    {"application/x-shockwave-flash",
     [](Bytes b) { return (at(b, 0, {'F', 'W', 'S'}) || at(b, 0, {'C', 'W', 'S'})); }},
    {"application/epub+zip",
     [](Bytes b) { return at(b, 0, {'P', 'K', 3, 4}) && at(b, 30, {'m', 'i', 'm', 'e', 't', 'y', 'p', 'e',
                                                                 'a', 'p', 'p', 'l', 'i', 'c', 'a', 't', 'i', 'o',
                                                                 'n', '/', 'e', 'p', 'u', 'b'}); }},
    {"image/jpeg", [](Bytes b) { return at(b, 0, {0xFF, 0xD8, 0xFF}); }},
    {"image/png", [](Bytes b) { return at(b, 0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}); }},
    {"image/gif", [](Bytes b) { return at(b, 0, {'G', 'I', 'F', '8'}); }},
    {"image/webp", [](Bytes b) { return at(b, 0, {'R', 'I', 'F', 'F'}) && at(b, 8, {'W', 'E', 'B', 'P'}); }},
    {"image/x-canon-cr2", [](Bytes b) { return at(b, 0, {'I', 'I', 0x2A, 0x00}) && at(b, 8, {'C', 'R'}); }},
    {"image/tiff",
     [](Bytes b) { return at(b, 0, {'I', 'I', 0x2A, 0x00}) || at(b, 0, {'M', 'M', 0x00, 0x2A}); }},
    {"image/bmp", [](Bytes b) { return at(b, 0, {'B', 'M'}) && b.size() > 14; }},
    {"image/vnd.ms-photo", [](Bytes b) { return at(b, 0, {'I', 'I', 0xBC}); }},
    {"image/vnd.adobe.photoshop", [](Bytes b) { return at(b, 0, {'8', 'B', 'P', 'S'}); }},
    {"image/x-icon", [](Bytes b) { return at(b, 0, {0x00, 0x00, 0x01, 0x00}); }},
    {"image/heif", [](Bytes b) { return at(b, 4, {'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'}); }},
    {"image/avif", [](Bytes b) { return at(b, 4, {'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'}); }},
    {"image/jxl", [](Bytes b) { return at(b, 0, {0xFF, 0x0A}); }},
    {"video/mp4", mp4},
    {"video/x-m4v", [](Bytes b) { return at(b, 4, {'f', 't', 'y', 'p', 'M', '4', 'V'}); }},
    {"video/x-matroska", [](Bytes b) { return ebml_doctype(b, "matroska"); }},
    {"video/webm", [](Bytes b) { return ebml_doctype(b, "webm"); }},
    {"video/quicktime", [](Bytes b) { return at(b, 4, {'f', 't', 'y', 'p', 'q', 't', ' ', ' '}) ||
                                             at(b, 4, {'m', 'o', 'o', 'v'}); }},
    {"video/x-msvideo",
     [](Bytes b) { return at(b, 0, {'R', 'I', 'F', 'F'}) && at(b, 8, {'A', 'V', 'I', ' '}); }},
    {"video/x-ms-wmv", [](Bytes b) { return at(b, 0, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}); }},
    {"video/mpeg", [](Bytes b) { return at(b, 0, {0x00, 0x00, 0x01}) && b.size() > 3 && b[3] >= 0xB0 &&
                                        b[3] <= 0xBF; }},
    {"video/x-flv", [](Bytes b) { return at(b, 0, {'F', 'L', 'V', 0x01}); }},
    {"audio/midi", [](Bytes b) { return at(b, 0, {'M', 'T', 'h', 'd'}); }},
    {"audio/mpeg", [](Bytes b) { return at(b, 0, {'I', 'D', '3'}) || at(b, 0, {0xFF, 0xFB}) ||
                                        at(b, 0, {0xFF, 0xF3}) || at(b, 0, {0xFF, 0xF2}); }},
    {"audio/m4a", [](Bytes b) { return at(b, 4, {'f', 't', 'y', 'p', 'M', '4', 'A'}); }},
    {"audio/ogg", [](Bytes b) { return at(b, 0, {'O', 'g', 'g', 'S'}); }},
    {"audio/x-flac", [](Bytes b) { return at(b, 0, {'f', 'L', 'a', 'C'}); }},
    {"audio/x-wav", [](Bytes b) { return at(b, 0, {'R', 'I', 'F', 'F'}) && at(b, 8, {'W', 'A', 'V', 'E'}); }},
    {"audio/amr", [](Bytes b) { return at(b, 0, {'#', '!', 'A', 'M', 'R', 0x0A}); }},
    {"audio/aac", [](Bytes b) { return at(b, 0, {0xFF, 0xF1}) || at(b, 0, {0xFF, 0xF9}); }},
    {"audio/x-aiff", [](Bytes b) { return at(b, 0, {'F', 'O', 'R', 'M'}) && at(b, 8, {'A', 'I', 'F', 'F'}); }},
    {"application/font-woff", [](Bytes b) { return at(b, 0, {'w', 'O', 'F', 'F'}) || at(b, 0, {'w', 'O', 'F', '2'}); }},
    {"application/font-sfnt", [](Bytes b) { return at(b, 0, {0x00, 0x01, 0x00, 0x00, 0x00}) ||
                                                   at(b, 0, {'O', 'T', 'T', 'O', 0x00}); }},
    {"application/pdf", [](Bytes b) { return at(b, 0, {'%', 'P', 'D', 'F'}); }},
    {"application/rtf", [](Bytes b) { return at(b, 0, {'{', '\\', 'r', 't', 'f'}); }},
    {"application/postscript", [](Bytes b) { return at(b, 0, {'%', '!'}); }},
    {"application/x-sqlite3", [](Bytes b) { return at(b, 0, {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0}); }},
    {"application/x-nintendo-nes-rom", [](Bytes b) { return at(b, 0, {'N', 'E', 'S', 0x1A}); }},
    {"application/zip", [](Bytes b) { return at(b, 0, {'P', 'K', 3, 4}) || at(b, 0, {'P', 'K', 5, 6}) ||
                                             at(b, 0, {'P', 'K', 7, 8}); }},
    {"application/x-tar", [](Bytes b) { return at(b, 257, {'u', 's', 't', 'a', 'r'}); }},
    {"application/vnd.rar", [](Bytes b) { return at(b, 0, {'R', 'a', 'r', '!', 0x1A, 0x07}); }},
    {"application/gzip", [](Bytes b) { return at(b, 0, {0x1F, 0x8B, 0x08}); }},
    {"application/x-bzip2", [](Bytes b) { return at(b, 0, {'B', 'Z', 'h'}); }},
    {"application/x-7z-compressed", [](Bytes b) { return at(b, 0, {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C}); }},
    {"application/x-xz", [](Bytes b) { return at(b, 0, {0xFD, '7', 'z', 'X', 'Z', 0x00}); }},
    {"application/zstd", [](Bytes b) { return at(b, 0, {0x28, 0xB5, 0x2F, 0xFD}); }},
    {"application/x-lzip", [](Bytes b) { return at(b, 0, {'L', 'Z', 'I', 'P'}); }},
    {"application/x-compress", [](Bytes b) { return at(b, 0, {0x1F, 0xA0}) || at(b, 0, {0x1F, 0x9D}); }},
    {"application/x-msdownload", [](Bytes b) { return at(b, 0, {0x4D, 0x53, 0x43, 0x46}); }},
    {"application/x-deb", [](Bytes b) { return at(b, 0, {'!', '<', 'a', 'r', 'c', 'h', '>', 0x0A, 'd', 'e', 'b', 'i', 'a', 'n'}); }},
    {"application/x-unix-archive", [](Bytes b) { return at(b, 0, {'!', '<', 'a', 'r', 'c', 'h', '>'}); }},
    {"application/x-rpm", [](Bytes b) { return at(b, 0, {0xED, 0xAB, 0xEE, 0xDB}); }},
    {"application/x-apple-diskimage", [](Bytes b) { return at(b, 0, {'x', 0x01, 's', 0x0D, 'b', 'b'}); }},
    {"application/vnd.ms-cab-compressed", [](Bytes b) { return at(b, 0, {'I', 'S', 'c', '('}); }},
    {"application/x-ole-storage", [](Bytes b) { return at(b, 0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}); }},
    {"text/html", html},
    {"text/xml", [](Bytes b) { return starts_text_ci(b, skip_blanks(b), "<?xml "); }},
    {"text/x-shellscript", [](Bytes b) { return at(b, 0, {'#', '!'}); }},
};

}  // namespace

// The view that is returned refers to a string literal in the table, so it stays valid after the
// body is gone.
std::optional<std::string_view> sniff_signature(std::span<const std::uint8_t> body) {
  // Some rows overlap, and the narrower one must come earlier: an EPUB also starts with the ZIP
  // bytes, a CR2 image with the little-endian TIFF bytes, and a Debian package with the general
  // archive header. A new row belongs above any row that would accept its files too.
  for (const auto& s : kSignatures) {
    if (s.matches(body)) return s.type;
  }
  // No match is an ordinary result, for instance for CSS or JSON; asset_content_type then goes by
  // the extension.
  return std::nullopt;
}

}  // namespace novra::ui
