#pragma once
// Numbering and layout of the guest system interface (wasi_snapshot_preview1)
// as the guest sees it; every value here is part of the guest ABI.
#include <cstdint>

namespace novra::wasm::wasi {

enum class Errno : uint16_t {
  success = 0, toobig = 1, acces = 2, addrinuse = 3, addrnotavail = 4,
  afnosupport = 5, again = 6, already = 7, badf = 8, badmsg = 9, busy = 10,
  canceled = 11, child = 12, connaborted = 13, connrefused = 14,
  connreset = 15, deadlk = 16, destaddrreq = 17, dom = 18, dquot = 19,
  exist = 20, fault = 21, fbig = 22, hostunreach = 23, idrm = 24, ilseq = 25,
  inprogress = 26, intr = 27, inval = 28, io = 29, isconn = 30, isdir = 31,
  loop = 32, mfile = 33, mlink = 34, msgsize = 35, multihop = 36,
  nametoolong = 37, netdown = 38, netreset = 39, netunreach = 40, nfile = 41,
  nobufs = 42, nodev = 43, noent = 44, noexec = 45, nolck = 46, nolink = 47,
  nomem = 48, nomsg = 49, noprotoopt = 50, nospc = 51, nosys = 52,
  notconn = 53, notdir = 54, notempty = 55, notrecoverable = 56,
  notsock = 57, notsup = 58, notty = 59, nxio = 60, overflow = 61,
  ownerdead = 62, perm = 63, pipe = 64, proto = 65, protonosupport = 66,
  prototype = 67, range = 68, rofs = 69, spipe = 70, srch = 71, stale = 72,
  timedout = 73, txtbsy = 74, xdev = 75, notcapable = 76,
};

enum class Filetype : uint8_t {
  unknown = 0, block_device = 1, character_device = 2, directory = 3,
  regular_file = 4, socket_dgram = 5, socket_stream = 6, symbolic_link = 7,
};

enum class ClockId : uint32_t {
  realtime = 0, monotonic = 1, process_cputime = 2, thread_cputime = 3,
};

namespace rights {
inline constexpr uint64_t fd_datasync = 1ull << 0;
inline constexpr uint64_t fd_read = 1ull << 1;
inline constexpr uint64_t fd_seek = 1ull << 2;
inline constexpr uint64_t fd_fdstat_set_flags = 1ull << 3;
inline constexpr uint64_t fd_sync = 1ull << 4;
inline constexpr uint64_t fd_tell = 1ull << 5;
inline constexpr uint64_t fd_write = 1ull << 6;
inline constexpr uint64_t fd_filestat_get = 1ull << 21;
inline constexpr uint64_t poll_fd_readwrite = 1ull << 27;
}  // namespace rights

namespace fdflags {
inline constexpr uint16_t append = 1 << 0;
inline constexpr uint16_t dsync = 1 << 1;
inline constexpr uint16_t nonblock = 1 << 2;
inline constexpr uint16_t rsync = 1 << 3;
inline constexpr uint16_t sync = 1 << 4;
}  // namespace fdflags

enum class Whence : uint8_t { set = 0, cur = 1, end = 2 };

enum class EventType : uint8_t { clock = 0, fd_read = 1, fd_write = 2 };

inline constexpr uint16_t subclockflag_abstime = 1;
inline constexpr uint16_t eventrwflag_hangup = 1;

// Struct sizes and field offsets in guest memory.
namespace layout {
inline constexpr uint32_t iovec_size = 8;
inline constexpr uint32_t fdstat_size = 24;
inline constexpr uint32_t filestat_size = 64;
inline constexpr uint32_t subscription_size = 48;
inline constexpr uint32_t event_size = 32;
}  // namespace layout

}  // namespace novra::wasm::wasi
