/*
 * Turns a document file into text, choosing the reader by the lower-cased extension.
 * extract_document_text refuses a missing, badly encoded or unlisted extension before the file is
 * opened, then hands the path to pdf_text or read_utf8_file. Both go through open_document, so
 * directories, FIFOs and devices are turned away before any content is read. The helpers fail with
 * plain text, which extract_document_text wraps into the API's error type: invalid argument for
 * the extension, I/O for the rest.
 */
#include "novra-assets/document_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <utf8proc.h>

#include "novra-core/text.hpp"
#include "platform/unique_fd.hpp"
#include "novra-core/try.hpp"
#include "novra-core/text_error.hpp"

namespace novra::assets {
namespace {

// The text after the last dot of the last component; none when there is no
// dot, or the only dot starts the name (".md"), or the name is "..".
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  // "notes.tar.gz" gives "gz"; "notes." gives an empty string rather than none, which the caller
  // refuses because it matches no kind.
  return name.substr(dot + 1);
}

// Unicode lower case, one code point at a time.
std::string lower(std::string_view text) {
  std::string out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    // Stops at the first malformed sequence and keeps what came before, so "pdf" followed by a
    // byte 0xFF would come out as "pdf". Callers must check the encoding first, as
    // extract_document_text does.
    if (n <= 0) break;
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Opened without waiting: a FIFO named like a document (a chip may name any
// file of its roots) would otherwise hold the calling thread until a writer
// comes. Regular files only.
std::expected<platform::UniqueFd, core::TextError> open_document(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(core::TextError{errno_text(errno)});
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(core::TextError{errno_text(errno)});
  // Opening a directory read-only succeeds, so it is caught here and worded as the system words
  // it.
  if (S_ISDIR(st.st_mode)) return std::unexpected(core::TextError{errno_text(EISDIR)});
  if (!S_ISREG(st.st_mode)) return std::unexpected(core::TextError{"not a regular file"});
  return fd;
}

std::expected<std::string, core::TextError> read_utf8_file(const std::filesystem::path& path) {
  auto fd = TRY(open_document(path));
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // A signal that interrupts the read before any byte arrives is no failure; the same read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(core::TextError{errno_text(errno)});
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  // Checked over the whole content, not per read: a multi-byte character may be split across two
  // 64 KiB buffers.
  if (!core::valid_utf8(content)) return std::unexpected(core::TextError{"stream did not contain valid UTF-8"});
  return content;
}

// The error function is one setting for the whole process, so it is replaced once, even when
// several threads extract text together. The empty callback drops poppler's messages; failures are
// reported through the return values below.
void quiet_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

}  // namespace

std::expected<std::string, AssetError> pdf_text(const std::filesystem::path& path) {
  quiet_poppler();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::unexpected(AssetError{"No such file or directory"});
  // Must stay in scope while poppler works: the /proc path made from its number is valid only as
  // long as the descriptor is open.
  auto fd = open_document(path);
  if (!fd) return std::unexpected(AssetError{std::move(fd).error().text});
  // Through the checked descriptor, so that poppler reads the file that was checked.
  const std::string opened = "/proc/self/fd/" + std::to_string(fd->get());
  // load_from_file answers null on failure and otherwise gives the caller ownership.
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(opened));
  if (!doc) return std::unexpected(AssetError{"the file could not be read as a PDF document"});
  // A document that needs a password still loads, but locked, so this is tested apart from the
  // null case.
  if (doc->is_locked()) return std::unexpected(AssetError{"the document is encrypted"});
  std::string text;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    // Pages count from 0 in poppler and from 1 in the message. One unreadable page fails the whole
    // call; the text gathered so far is dropped.
    if (!page) return std::unexpected(AssetError{"page " + std::to_string(i + 1) + " could not be read"});
    poppler::byte_array bytes = page->text().to_utf8();
    // The newline goes between pages, not after the last: three pages get two, and an empty page
    // still gets its separator.
    if (i > 0) text += '\n';
    text.append(bytes.begin(), bytes.end());
  }
  return text;
}

std::expected<std::string, core::ApiError> extract_document_text(const std::filesystem::path& path) {
  auto unsupported = [] { return core::api_error_invalid_argument(kUnsupportedDocumentType, std::nullopt); };
  std::optional<std::string> ext = extension_of(path);
  // The encoding test has to come before lower(), which would cut a malformed extension short and
  // might leave a supported one.
  if (!ext || !core::valid_utf8(*ext)) return std::unexpected(unsupported());
  std::string kind = lower(*ext);
  if (kind == "pdf") {
    auto text = pdf_text(path);
    if (!text) return std::unexpected(core::api_error_io("PDF extraction failed: " + text.error().text, std::nullopt));
    return std::move(*text);
  }
  if (kind == "txt" || kind == "md" || kind == "markdown") {
    auto text = read_utf8_file(path);
    if (!text) return std::unexpected(core::api_error_io(text.error().text, std::nullopt));
    return std::move(*text);
  }
  return std::unexpected(unsupported());
}

}  // namespace novra::assets
