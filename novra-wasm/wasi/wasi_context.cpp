/*
 * Answers a WebAssembly guest's system calls using three standard streams, the host's clocks and
 * random source, and the configured argument and environment strings. Descriptors are looked up
 * through stream_of, and guest memory is reached through the bounds-checked GuestMemory window.
 * Path and socket calls end in an errno that depends only on whether their descriptors are open.
 * fd_close and fd_renumber edit the descriptor table, and later calls see the result. An ordinary
 * answer is an Errno, while proc_exit and an interrupted sleep leave through the unexpected side
 * of Outcome.
 */
#include "novra-wasm/wasi/wasi_context.hpp"

#include <sys/random.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace novra::wasm::wasi {
namespace {

// Guest addresses, lengths and descriptors are 32 bits wide but arrive in 64-bit slots, so the
// upper half is dropped before use: 0x100000003 becomes 3.
uint32_t u32(uint64_t v) { return static_cast<uint32_t>(v); }

// Standard streams carry no seek or tell right: the guest's C library reads
// that, together with the character-device type, as "is a terminal".
uint64_t stream_rights(int stream) {
  // fd_fdstat_get reports this set and fd_fdstat_set_rights tests requests against it, so a change
  // here alters both answers.
  uint64_t r = rights::fd_filestat_get | rights::poll_fd_readwrite;
  return r | (stream == 0 ? rights::fd_read : rights::fd_write);
}

// An id outside the four cases gives nullopt, which the two clock calls turn into inval.
// poll_oneoff does its own, narrower check.
std::optional<clockid_t> host_clock(uint64_t id) {
  switch (static_cast<ClockId>(u32(id))) {
    case ClockId::realtime: return CLOCK_REALTIME;
    case ClockId::monotonic: return CLOCK_MONOTONIC;
    case ClockId::process_cputime: return CLOCK_PROCESS_CPUTIME_ID;
    case ClockId::thread_cputime: return CLOCK_THREAD_CPUTIME_ID;
  }
  return std::nullopt;
}

// Seconds are widened to 64 bits before scaling, so 2 s and 5 ns give 2000000005.
uint64_t now_ns(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Collects the guest's iovec list as host spans, all checked before any byte moves.
std::optional<std::vector<std::span<uint8_t>>> gather(const GuestMemory& m, uint64_t iovs,
                                                      uint64_t count) {
  // Both callers narrow count to 32 bits, so the product cannot wrap in 64 bits. This one check
  // covers the whole list, which is why the loads below are dereferenced without a test, and it
  // bounds count by the memory size before reserve runs.
  if (!m.contains(iovs, count * layout::iovec_size)) return std::nullopt;
  std::vector<std::span<uint8_t>> out;
  out.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    // An entry is a 32-bit address followed by a 32-bit length. A single entry out of range fails
    // the whole list.
    uint32_t buf = *m.load<uint32_t>(iovs + i * layout::iovec_size);
    uint32_t len = *m.load<uint32_t>(iovs + i * layout::iovec_size + 4);
    auto r = m.range(buf, len);
    if (!r) return std::nullopt;
    // The span points into guest memory itself, so what fd_read's source writes there is at once
    // visible to the guest.
    out.push_back(*r);
  }
  return out;
}

}  // namespace

WasiContext::WasiContext(WasiConfig config) : config_(std::move(config)) {}

// Maps a descriptor to the stream it stands for, which need not have the same number: after
// fd_renumber(2, 1), descriptor 1 gives stream 2 and descriptor 2 gives nullopt. Numbers from 3 up
// and closed slots also give nullopt.
std::optional<int> WasiContext::stream_of(uint64_t fd) const {
  if (fd >= fds_.size()) return std::nullopt;
  return fds_[fd];
}

// There are no folders to resolve a path against: a descriptor that exists
// is a stream without path rights.
Errno WasiContext::path_call(uint64_t dirfd) const {
  return stream_of(dirfd) ? Errno::notcapable : Errno::badf;
}

// An open descriptor can only be a standard stream, hence notsock; a closed or unknown one is
// badf.
Errno WasiContext::socket_call(uint64_t fd) const {
  return stream_of(fd) ? Errno::notsock : Errno::badf;
}

// Packs the strings with their terminators one after another at buffer and writes each start
// address to the pointer array. For "ab" and "c" with buffer 100, the pointers are 100 and 103 and
// the bytes fill 100 to 104. An empty list succeeds without touching memory. Entries are checked
// as they are written, so a fault midway leaves the earlier ones in place.
Outcome WasiContext::write_strings(const GuestMemory& m, const std::vector<std::string>& list,
                                   uint64_t pointers, uint64_t buffer) const {
  // Kept in 64 bits so that running past the top of the 32-bit address space fails the bounds
  // check and does not wrap to address 0.
  uint64_t at = u32(buffer);
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& s = list[i];
    if (!m.store<uint32_t>(u32(pointers) + i * 4, u32(at))) return Errno::fault;
    if (!m.write(at, std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size())))
      return Errno::fault;
    if (!m.store<uint8_t>(at + s.size(), 0)) return Errno::fault;
    at += s.size() + 1;
  }
  return Errno::success;
}

// Tells the guest how much room write_strings needs, so the size per string must stay in step with
// it: length plus one for the terminator. "ab" and "c" give a count of 2 and a size of 5; an empty
// list gives 0 and 0.
Outcome WasiContext::string_sizes(const GuestMemory& m, const std::vector<std::string>& list,
                                  uint64_t count_out, uint64_t size_out) const {
  uint64_t total = 0;
  for (const auto& s : list) total += s.size() + 1;
  // The guest receives the size as 32 bits, so a larger total is refused before anything is
  // stored.
  if (total > UINT32_MAX) return Errno::overflow;
  if (!m.store<uint32_t>(u32(count_out), u32(list.size()))) return Errno::fault;
  if (!m.store<uint32_t>(u32(size_out), u32(total))) return Errno::fault;
  return Errno::success;
}

Outcome WasiContext::args_get(const GuestMemory& m, Args a) {
  return write_strings(m, config_.args, a[0], a[1]);
}
Outcome WasiContext::args_sizes_get(const GuestMemory& m, Args a) {
  return string_sizes(m, config_.args, a[0], a[1]);
}
Outcome WasiContext::environ_get(const GuestMemory& m, Args a) {
  return write_strings(m, config_.env, a[0], a[1]);
}
Outcome WasiContext::environ_sizes_get(const GuestMemory& m, Args a) {
  return string_sizes(m, config_.env, a[0], a[1]);
}

Outcome WasiContext::clock_res_get(const GuestMemory& m, Args a) {
  auto clock = host_clock(a[0]);
  if (!clock) return Errno::inval;
  timespec ts{};
  if (clock_getres(*clock, &ts) != 0) return Errno::inval;
  uint64_t ns = static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + ts.tv_nsec;
  if (!m.store<uint64_t>(u32(a[1]), ns)) return Errno::fault;
  return Errno::success;
}

Outcome WasiContext::clock_time_get(const GuestMemory& m, Args a) {
  auto clock = host_clock(a[0]);
  if (!clock) return Errno::inval;
  // The result address is the third argument because the second carries the precision the guest
  // asks for, which does not change the reading.
  if (!m.store<uint64_t>(u32(a[2]), now_ns(*clock))) return Errno::fault;
  return Errno::success;
}

// A stream has no position or extent to act on, so an open descriptor answers spipe, as the seek,
// tell, pread and pwrite calls do.
Outcome WasiContext::fd_advise(const GuestMemory&, Args a) {
  return stream_of(u32(a[0])) ? Errno::spipe : Errno::badf;
}
Outcome WasiContext::fd_allocate(const GuestMemory&, Args a) {
  return stream_of(u32(a[0])) ? Errno::spipe : Errno::badf;
}

Outcome WasiContext::fd_close(const GuestMemory&, Args a) {
  uint32_t fd = u32(a[0]);
  if (!stream_of(fd)) return Errno::badf;
  // Only the guest's slot is emptied; the configured sink and source are not told. Nothing refills
  // the slot later, because fd_renumber needs both of its descriptors open.
  fds_[fd].reset();
  return Errno::success;
}

Outcome WasiContext::fd_datasync(const GuestMemory&, Args a) {
  return stream_of(u32(a[0])) ? Errno::inval : Errno::badf;
}
Outcome WasiContext::fd_sync(const GuestMemory&, Args a) {
  return stream_of(u32(a[0])) ? Errno::inval : Errno::badf;
}

Outcome WasiContext::fd_fdstat_get(const GuestMemory& m, Args a) {
  auto stream = stream_of(u32(a[0]));
  if (!stream) return Errno::badf;
  uint32_t at = u32(a[1]);
  // Checked once for the whole record, so the stores below need no test of their own and a fault
  // leaves the record untouched.
  if (!m.contains(at, layout::fdstat_size)) return Errno::fault;
  m.store<uint8_t>(at, static_cast<uint8_t>(config_.stdio_types[*stream]));
  // The gaps at offsets 1 and 4 are zeroed so that no old guest bytes remain in the record.
  m.store<uint8_t>(at + 1, 0);
  m.store<uint16_t>(at + 2, *stream == 0 ? 0 : fdflags::append);
  m.store<uint32_t>(at + 4, 0);
  m.store<uint64_t>(at + 8, stream_rights(*stream));
  // No inheriting rights are reported, since nothing can be opened through a stream.
  // fd_fdstat_set_rights refuses a nonzero value for the same field.
  m.store<uint64_t>(at + 16, 0);
  return Errno::success;
}

// Flags are fixed, so only a request for the present value succeeds: 0 on stdin, append on the
// output streams. This has to match what fd_fdstat_get reports.
Outcome WasiContext::fd_fdstat_set_flags(const GuestMemory&, Args a) {
  auto stream = stream_of(u32(a[0]));
  if (!stream) return Errno::badf;
  uint16_t current = *stream == 0 ? 0 : fdflags::append;
  return static_cast<uint16_t>(a[1]) == current ? Errno::success : Errno::notsup;
}

Outcome WasiContext::fd_fdstat_set_rights(const GuestMemory&, Args a) {
  auto stream = stream_of(u32(a[0]));
  if (!stream) return Errno::badf;
  // Rights may only shrink; the streams' rights are fixed, so any request
  // for more than they hold is refused.
  if ((a[1] & ~stream_rights(*stream)) != 0 || a[2] != 0) return Errno::notcapable;
  return Errno::success;
}

Outcome WasiContext::fd_filestat_get(const GuestMemory& m, Args a) {
  auto stream = stream_of(u32(a[0]));
  if (!stream) return Errno::badf;
  uint32_t at = u32(a[1]);
  auto r = m.range(at, layout::filestat_size);
  if (!r) return Errno::fault;
  // Clearing the record first makes every field not set below, such as size and timestamps, read
  // as zero.
  std::fill(r->begin(), r->end(), 0);
  m.store<uint8_t>(at + 16, static_cast<uint8_t>(config_.stdio_types[*stream]));
  // A link count of one.
  m.store<uint64_t>(at + 24, 1);
  return Errno::success;
}

Outcome WasiContext::fd_filestat_set_size(const GuestMemory&, Args a) {
  return stream_of(u32(a[0])) ? Errno::inval : Errno::badf;
}
Outcome WasiContext::fd_filestat_set_times(const GuestMemory&, Args a) {
  return stream_of(u32(a[0])) ? Errno::notsup : Errno::badf;
}
Outcome WasiContext::fd_pread(const GuestMemory&, Args a) {
  return stream_of(u32(a[0])) ? Errno::spipe : Errno::badf;
}
Outcome WasiContext::fd_pwrite(const GuestMemory&, Args a) {
  return stream_of(u32(a[0])) ? Errno::spipe : Errno::badf;
}

// Only descriptors 0 to 2 exist and none is a folder, so the guest's C
// library finds no preopened folders when it walks upwards from 3.
Outcome WasiContext::fd_prestat_get(const GuestMemory&, Args) { return Errno::badf; }
Outcome WasiContext::fd_prestat_dir_name(const GuestMemory&, Args) { return Errno::badf; }

Outcome WasiContext::fd_read(const GuestMemory& m, Args a) {
  auto stream = stream_of(u32(a[0]));
  if (!stream) return Errno::badf;
  // Tests the stream and not the descriptor number, so the answer stays right after fd_renumber.
  if (*stream != 0) return Errno::badf;
  auto iovs = gather(m, u32(a[1]), u32(a[2]));
  if (!iovs) return Errno::fault;
  // The address for the count is checked before the source is asked, since input already taken
  // from the source could not be given back on a fault.
  if (!m.contains(u32(a[3]), 4)) return Errno::fault;
  uint64_t total = 0;
  // Without a source the total stays 0, which the guest reads as end of file.
  if (config_.input) {
    for (auto& iov : *iovs) {
      // An empty buffer is passed over, as a read of 0 bytes from it would look like end of file
      // and end the loop.
      if (iov.empty()) continue;
      auto n = config_.input(iov);
      if (!n) {
        // Bytes already delivered must be reported, so an error after them ends the call as a
        // success with the smaller count. An error on the first read is returned to the guest.
        if (total > 0) break;
        return n.error();
      }
      total += *n;
      // With buffers of 4 and 8 bytes and reads of 4 and then 3, the total is 7 and any later
      // buffer is left alone.
      if (*n < iov.size()) break;  // a short read ends the request, as readv does
    }
  }
  m.store<uint32_t>(u32(a[3]), u32(total));
  return Errno::success;
}

Outcome WasiContext::fd_readdir(const GuestMemory&, Args a) {
  return stream_of(u32(a[0])) ? Errno::notdir : Errno::badf;
}

Outcome WasiContext::fd_renumber(const GuestMemory&, Args a) {
  uint32_t from = u32(a[0]);
  uint32_t to = u32(a[1]);
  if (!stream_of(from) || !stream_of(to)) return Errno::badf;
  // Must come before the move, because the reset below would otherwise close the descriptor it had
  // just assigned.
  if (from == to) return Errno::success;
  // The stream that to stood for before is dropped, and from ends up closed.
  fds_[to] = fds_[from];
  fds_[from].reset();
  return Errno::success;
}

Outcome WasiContext::fd_seek(const GuestMemory&, Args a) {
  return stream_of(u32(a[0])) ? Errno::spipe : Errno::badf;
}
Outcome WasiContext::fd_tell(const GuestMemory&, Args a) {
  return stream_of(u32(a[0])) ? Errno::spipe : Errno::badf;
}

Outcome WasiContext::fd_write(const GuestMemory& m, Args a) {
  auto stream = stream_of(u32(a[0]));
  if (!stream) return Errno::badf;
  if (*stream == 0) return Errno::badf;
  auto iovs = gather(m, u32(a[1]), u32(a[2]));
  if (!iovs) return Errno::fault;
  if (!m.contains(u32(a[3]), 4)) return Errno::fault;
  uint64_t total = 0;
  for (auto& iov : *iovs) total += iov.size();
  // Buffers may overlap, so their lengths can add up to more than the memory holds. The sum is
  // taken in 64 bits and refused here, before the sink sees anything, if the 32-bit count could
  // not express it.
  if (total > UINT32_MAX) return Errno::inval;
  if (config_.output) {
    // One sink call per write keeps a line that the guest's C library wrote
    // in pieces (one iovec per buffer) together.
    if (iovs->size() == 1) {
      auto& iov = iovs->front();
      // A single buffer is handed over without a copy. The view refers to guest memory, and in the
      // other branch to a local string, so a sink that needs the bytes after it returns has to
      // copy them.
      config_.output(*stream, std::string_view(reinterpret_cast<const char*>(iov.data()), iov.size()));
    } else if (total > 0) {
      std::string joined;
      joined.reserve(total);
      for (auto& iov : *iovs) joined.append(reinterpret_cast<const char*>(iov.data()), iov.size());
      config_.output(*stream, joined);
    }
  }
  // Without a sink the bytes are dropped but still counted as written, so the guest sees a
  // complete write.
  m.store<uint32_t>(u32(a[3]), u32(total));
  return Errno::success;
}

Outcome WasiContext::path_create_directory(const GuestMemory&, Args a) { return path_call(u32(a[0])); }
Outcome WasiContext::path_filestat_get(const GuestMemory&, Args a) { return path_call(u32(a[0])); }
Outcome WasiContext::path_filestat_set_times(const GuestMemory&, Args a) { return path_call(u32(a[0])); }
// Two descriptors are involved, the source folder first and the target folder in the fifth
// argument. Either one being closed gives badf; with both open the answer is notcapable.
Outcome WasiContext::path_link(const GuestMemory&, Args a) {
  Errno e = path_call(u32(a[0]));
  return e == Errno::badf ? e : path_call(u32(a[4]));
}
Outcome WasiContext::path_open(const GuestMemory&, Args a) { return path_call(u32(a[0])); }
Outcome WasiContext::path_readlink(const GuestMemory&, Args a) { return path_call(u32(a[0])); }
Outcome WasiContext::path_remove_directory(const GuestMemory&, Args a) { return path_call(u32(a[0])); }
// Works like path_link, but the target folder is the fourth argument.
Outcome WasiContext::path_rename(const GuestMemory&, Args a) {
  Errno e = path_call(u32(a[0]));
  return e == Errno::badf ? e : path_call(u32(a[3]));
}
// The first two arguments describe the link's text, so the folder descriptor comes third.
Outcome WasiContext::path_symlink(const GuestMemory&, Args a) { return path_call(u32(a[2])); }
Outcome WasiContext::path_unlink_file(const GuestMemory&, Args a) { return path_call(u32(a[0])); }

// Sorts subscriptions into events that are ready now and timers still to run, sleeps only if
// nothing is ready, then writes the events. Each subscription yields one entry in one of the two
// lists, so with count above zero there is always something to report, and never more than count
// events. All input is read before any output is written, so the two arrays may overlap.
Outcome WasiContext::poll_oneoff(const GuestMemory& m, Args a) {
  const uint32_t in = u32(a[0]);
  const uint32_t out = u32(a[1]);
  const uint32_t count = u32(a[2]);
  const uint32_t nevents_out = u32(a[3]);
  if (count == 0) return Errno::inval;
  if (!m.contains(in, uint64_t{count} * layout::subscription_size)) return Errno::fault;
  if (!m.contains(out, uint64_t{count} * layout::event_size)) return Errno::fault;
  if (!m.contains(nevents_out, 4)) return Errno::fault;

  struct Event {
    uint64_t userdata;
    Errno error;
    EventType type;
    uint16_t flags;
  };
  struct Timer {
    uint64_t userdata;
    uint64_t due_ns;  // on the monotonic clock
  };
  std::vector<Event> ready;
  std::vector<Timer> timers;
  // One reading serves as the base for all relative timers, so equal delays fall due together.
  const uint64_t mono_now = now_ns(CLOCK_MONOTONIC);

  for (uint32_t i = 0; i < count; ++i) {
    uint64_t at = in + uint64_t{i} * layout::subscription_size;
    uint64_t userdata = *m.load<uint64_t>(at);
    uint8_t tag = *m.load<uint8_t>(at + 8);
    if (tag == static_cast<uint8_t>(EventType::clock)) {
      uint32_t id = *m.load<uint32_t>(at + 16);
      uint64_t timeout = *m.load<uint64_t>(at + 24);
      uint16_t flags = *m.load<uint16_t>(at + 40);
      auto clock = static_cast<ClockId>(id);
      // Only these two clocks can be waited on. Others are reported as an event with an error,
      // which counts as ready and so prevents the sleep.
      if (clock != ClockId::realtime && clock != ClockId::monotonic) {
        ready.push_back({userdata, Errno::notsup, EventType::clock, 0});
        continue;
      }
      uint64_t delay = timeout;
      if (flags & subclockflag_abstime) {
        uint64_t now = now_ns(clock == ClockId::realtime ? CLOCK_REALTIME : CLOCK_MONOTONIC);
        // An absolute time becomes a delay from now: a target of 5 s read at 3 s waits 2 s, and
        // one already past waits 0.
        delay = timeout > now ? timeout - now : 0;
      }
      // Saturates so that a huge delay does not wrap into the past: from 1000, a delay of
      // UINT64_MAX would otherwise come out as 999.
      uint64_t due = delay > UINT64_MAX - mono_now ? UINT64_MAX : mono_now + delay;
      timers.push_back({userdata, due});
      continue;
    }
    if (tag == static_cast<uint8_t>(EventType::fd_read) ||
        tag == static_cast<uint8_t>(EventType::fd_write)) {
      auto type = static_cast<EventType>(tag);
      auto stream = stream_of(*m.load<uint32_t>(at + 16));
      if (!stream) {
        ready.push_back({userdata, Errno::badf, type, 0});
      } else if ((type == EventType::fd_read) != (*stream == 0)) {
        ready.push_back({userdata, Errno::badf, type, 0});
      } else {
        // Streams never block the guest for long: writes go straight to the
        // sink and a stdin without a source is at end of file.
        uint16_t flags = (type == EventType::fd_read && !config_.input) ? eventrwflag_hangup : 0;
        ready.push_back({userdata, Errno::success, type, flags});
      }
      continue;
    }
    // An unknown tag fails just its own subscription and is echoed back in the event.
    ready.push_back({userdata, Errno::inval, static_cast<EventType>(tag), 0});
  }

  if (ready.empty() && !timers.empty()) {
    // The call ends when the earliest timer is due, so later ones do not lengthen the wait.
    uint64_t due = UINT64_MAX;
    for (auto& t : timers) due = std::min(due, t.due_ns);
    // Sleep in slices so that the call's deadline can cut the wait short.
    for (;;) {
      uint64_t now = now_ns(CLOCK_MONOTONIC);
      if (now >= due) break;
      // Asked before each slice. An interrupted call returns before any event or count is written.
      if (should_stop_ && should_stop_()) return std::unexpected(Stop{Stop::Kind::interrupted, 0});
      // A slice is at most 5 ms, so a 12 ms wait sleeps about 5, 5 and 2 ms, with the clock read
      // again each time.
      uint64_t slice = std::min<uint64_t>(due - now, 5'000'000);
      std::this_thread::sleep_for(std::chrono::nanoseconds(slice));
    }
  }
  // Clocks that are due are reported too when a stream made the wait short.
  const uint64_t now = now_ns(CLOCK_MONOTONIC);
  for (auto& t : timers)
    if (t.due_ns <= now) ready.push_back({t.userdata, Errno::success, EventType::clock, 0});

  for (size_t i = 0; i < ready.size(); ++i) {
    uint64_t at = out + i * layout::event_size;
    // Dereferenced without a test because the output was checked for count events and ready holds
    // no more than that.
    auto r = *m.range(at, layout::event_size);
    std::fill(r.begin(), r.end(), 0);
    m.store<uint64_t>(at, ready[i].userdata);
    m.store<uint16_t>(at + 8, static_cast<uint16_t>(ready[i].error));
    m.store<uint8_t>(at + 10, static_cast<uint8_t>(ready[i].type));
    m.store<uint16_t>(at + 24, ready[i].flags);
  }
  m.store<uint32_t>(nevents_out, u32(ready.size()));
  return Errno::success;
}

Outcome WasiContext::proc_exit(const GuestMemory&, Args a) {
  // The exit code travels in Stop and not as an errno, so the guest's code does not resume after
  // this call.
  return std::unexpected(Stop{Stop::Kind::exit, u32(a[0])});
}

Outcome WasiContext::proc_raise(const GuestMemory&, Args) { return Errno::nosys; }

Outcome WasiContext::sched_yield(const GuestMemory&, Args) {
  std::this_thread::yield();
  return Errno::success;
}

Outcome WasiContext::random_get(const GuestMemory& m, Args a) {
  auto r = m.range(u32(a[0]), u32(a[1]));
  if (!r) return Errno::fault;
  size_t done = 0;
  // getrandom may return fewer bytes than asked for, so the loop continues from where it stopped.
  // A signal only causes a retry. A length of 0 succeeds without a system call.
  while (done < r->size()) {
    ssize_t n = getrandom(r->data() + done, r->size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno::io;
    }
    done += static_cast<size_t>(n);
  }
  return Errno::success;
}

Outcome WasiContext::sock_accept(const GuestMemory&, Args a) { return socket_call(u32(a[0])); }
Outcome WasiContext::sock_recv(const GuestMemory&, Args a) { return socket_call(u32(a[0])); }
Outcome WasiContext::sock_send(const GuestMemory&, Args a) { return socket_call(u32(a[0])); }
Outcome WasiContext::sock_shutdown(const GuestMemory&, Args a) { return socket_call(u32(a[0])); }

}  // namespace novra::wasm::wasi
