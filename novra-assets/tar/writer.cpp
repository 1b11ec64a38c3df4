/*
 * Builds tar headers by hand and pushes them, with the file data, through libarchive used purely
 * as a gzip compressor. The compressed bytes gather in a string that the writer's state owns. A
 * writer is opened, given folders and files in the order they are to appear, and then finished
 * once, which adds the end blocks and hands the string over. Headers, contents and padding pass
 * through one write method, and the code keeps each entry a multiple of 512 bytes.
 */
#include "novra-assets/tar/writer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "novra-core/try.hpp"
#include "platform/os_error_text.hpp"

namespace novra::assets::tar {
namespace {

constexpr std::size_t kBlock = 512;

// Octal digits and a NUL when they fit, else GNU's base-256 form: the top
// bit of the first byte set and the value big-endian in the rest.
void put_number(char* field, std::size_t width, std::uint64_t value) {
  const std::size_t digits = width - 1;
  // An 8-byte field holds 7 octal digits, up to 2097151, and a 12-byte field 11 digits, up to one
  // byte short of 8 GiB. The first test keeps the shift below 64 bits.
  if (digits * 3 >= 64 || value < (std::uint64_t{1} << (digits * 3))) {
    // Padded with leading zeros: 1000 in a 12-byte field is 00000001750.
    std::string text = fmt::format("{:0{}o}", value, digits);
    std::memcpy(field, text.data(), digits);
    field[digits] = '\0';
    return;
  }
  std::memset(field, 0, width);
  field[0] = static_cast<char>(0x80);
  // Fills from the last byte backwards and never reaches the marker in byte 0: 8 GiB in a 12-byte
  // field puts a 2 in byte 7 and zeros after it.
  for (std::size_t i = 0; i < 8 && i < width - 1; ++i)
    field[width - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Cuts a name at 100 bytes; gnu_tar_header puts the full name ahead of it. A name of exactly 100
// bytes fills the field with no closing NUL.
std::string header_block(std::string_view name, char type, mode_t mode, std::uint64_t size, std::int64_t mtime) {
  std::string block(kBlock, '\0');
  char* h = block.data();
  std::memcpy(h, name.data(), std::min<std::size_t>(name.size(), 100));
  put_number(h + 100, 8, mode & 07777);
  put_number(h + 108, 8, 0);  // uid
  put_number(h + 116, 8, 0);  // gid
  put_number(h + 124, 12, size);
  put_number(h + 136, 12, static_cast<std::uint64_t>(std::max<std::int64_t>(mtime, 0)));
  h[156] = type;
  std::memcpy(h + 257, "ustar  ", 8);  // GNU magic "ustar " and version " \0"
  // The checksum is taken with its own field read as spaces, so this follows all the other fields.
  // The sum is at most 512 * 255 = 130560, which fits in six octal digits.
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  const std::string check = fmt::format("{:06o}", sum);
  std::memcpy(h + 148, check.data(), 6);
  h[154] = '\0';
  h[155] = ' ';
  return block;
}

void pad_to_block(std::string& out) {
  // 700 bytes get 324 zeros; a whole number of blocks gets none.
  if (out.size() % kBlock != 0) out.append(kBlock - out.size() % kBlock, '\0');
}

}  // namespace

std::string gnu_tar_header(std::string_view name, char type, mode_t mode, std::uint64_t size, std::int64_t mtime) {
  std::string out;
  if (name.size() > 100) {
    // The record's size counts the closing NUL. A 150-byte name gives 512 bytes of header, 151
    // padded to 512, and then the entry's own header: 1536 in all.
    out = header_block("././@LongLink", 'L', 0644, name.size() + 1, 0);
    out.append(name);
    out.push_back('\0');
    pad_to_block(out);
  }
  out += header_block(name, type, mode, size, mtime);
  return out;
}

// Kept on the heap because libarchive holds a pointer to it for the sink, so moving the writer
// must not move it. Freeing an unfinished archive may still call the sink, and `out` is alive
// until the destructor's body has ended.
struct TargzWriter::State {
  archive* a = nullptr;
  std::string out;
  ~State() {
    if (a) archive_write_free(a);
  }
};

TargzWriter::TargzWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is a complete type, as the unique_ptr needs for deleting it.
TargzWriter::TargzWriter(TargzWriter&&) noexcept = default;
TargzWriter& TargzWriter::operator=(TargzWriter&&) noexcept = default;
TargzWriter::~TargzWriter() = default;

std::expected<TargzWriter, AssetError> TargzWriter::open() {
  auto state = std::make_unique<State>();
  state->a = archive_write_new();
  if (!state->a) return std::unexpected(AssetError{"archive writer: out of memory"});
  archive* a = state->a;
  auto failed = [a]() { return std::unexpected(AssetError{archive_error_string(a) ? archive_error_string(a) : "archive writer failed"}); };
  // The tar stream is ours; libarchive only compresses it, as the one
  // "file" of its raw format.
  if (archive_write_set_format_raw(a) != ARCHIVE_OK || archive_write_add_filter_gzip(a) != ARCHIVE_OK ||
      archive_write_set_filter_option(a, "gzip", "compression-level", "6") != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(a, 0) != ARCHIVE_OK)
    return failed();
  // Claims the full size each time, so libarchive never has to repeat a part.
  auto sink = [](archive*, void* self, const void* data, size_t size) -> la_ssize_t {
    static_cast<State*>(self)->out.append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
  };
  if (archive_write_open2(a, state.get(), nullptr, sink, nullptr, nullptr) != ARCHIVE_OK) return failed();
  // The raw format takes a single regular-file entry and needs its header before any data. The
  // name does not show up in the tar stream.
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "stream.tar");
  archive_entry_set_filetype(entry, AE_IFREG);
  const int r = archive_write_header(a, entry);
  archive_entry_free(entry);
  if (r != ARCHIVE_OK) return failed();
  return TargzWriter(std::move(state));
}

std::expected<void, AssetError> TargzWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const la_ssize_t n = archive_write_data(state_->a, bytes.data(), bytes.size());
    // Zero counts as a failure as well, or the loop would never end.
    if (n <= 0)
      return std::unexpected(AssetError{archive_error_string(state_->a) ? archive_error_string(state_->a) : "archive write failed"});
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, AssetError> TargzWriter::add_folder(std::string_view name, mode_t mode, std::int64_t mtime) {
  return write(gnu_tar_header(name, '5', mode, 0, mtime));
}

// The header with the size goes out before the first read, so the size cannot be amended later. A
// failure leaves a broken entry in the stream, and the writer should then be dropped. `fd` is read
// from its current position and stays open.
std::expected<void, AssetError> TargzWriter::add_file(std::string_view name, mode_t mode, std::int64_t mtime,
                                                      std::uint64_t size, int fd) {
  TRY(write(gnu_tar_header(name, '0', mode, size, mtime)));
  std::vector<char> buffer(1 << 16);
  std::uint64_t copied = 0;
  // With no descriptor the loop is skipped, so only a size of 0 succeeds.
  while (fd >= 0) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(AssetError{platform::os_error_text(errno)});
    if (n == 0) break;
    if (copied + static_cast<std::uint64_t>(n) > size) break;
    TRY(write(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
    copied += static_cast<std::uint64_t>(n);
  }
  if (copied != size) return std::unexpected(AssetError{fmt::format("{} changed size while it was packed", name)});
  // A size of 1000 leaves a tail of 488 and gets 24 zeros, so that the next header starts on a
  // block boundary.
  if (const std::uint64_t tail = size % kBlock; tail != 0) TRY(write(std::string(kBlock - tail, '\0')));
  return {};
}

std::expected<std::string, AssetError> TargzWriter::finish() && {
  TRY(write(std::string(2 * kBlock, '\0')));
  // Closing pushes out the data gzip still holds and its trailer, so `out` is complete only after
  // this. The string is moved away, which is why finish() needs an rvalue writer.
  if (archive_write_close(state_->a) != ARCHIVE_OK)
    return std::unexpected(AssetError{archive_error_string(state_->a) ? archive_error_string(state_->a) : "archive close failed"});
  return std::move(state_->out);
}

}  // namespace novra::assets::tar
