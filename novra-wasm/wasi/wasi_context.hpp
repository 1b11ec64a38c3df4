/*
 * Declares the per-instance context behind the guest's system calls and the result type they
 * share. An owner builds a WasiContext from a WasiConfig, may add an interrupt check, and then
 * passes each call a memory window and its arguments. The public calls have one common signature,
 * which lets a table of member pointers refer to them all. The configuration is kept for the
 * context's lifetime, while the descriptor table changes as the guest closes or renumbers streams.
 */
#pragma once
// The state and the functions of wasi_snapshot_preview1 for one instance.
// Every function reads its arguments as the raw 64-bit values the guest
// passed and answers an errno, or stops the guest's call altogether
// (proc_exit, or a sleep cut short by the call's deadline).
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>

#include "novra-wasm/wasi/guest_memory.hpp"
#include "novra-wasm/wasi/wasi_config.hpp"
#include "novra-wasm/wasi/wasi_types.hpp"

namespace novra::wasm::wasi {

// Why a guest's call ends without an errno. exit_code has meaning only for Kind::exit; an
// interrupted sleep leaves it at 0.
struct Stop {
  enum class Kind { exit, interrupted };
  Kind kind = Kind::exit;
  uint32_t exit_code = 0;
};

using Outcome = std::expected<Errno, Stop>;
using Args = std::span<const uint64_t>;

class WasiContext {
 public:
  explicit WasiContext(WasiConfig config);

  // Asked while poll_oneoff sleeps; true ends the sleep and the call.
  void set_interrupt_check(std::function<bool()> check) { should_stop_ = std::move(check); }

  // Call args_sizes_get first to learn how much room the pointer array and the string buffer need;
  // args_get does not take a buffer size to check against. The environ pair works the same way.
  [[nodiscard]] Outcome args_get(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome args_sizes_get(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome environ_get(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome environ_sizes_get(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome clock_res_get(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome clock_time_get(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome fd_advise(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome fd_allocate(const GuestMemory& m, Args a);
  // Closing is final for the descriptor, and a second close answers badf.
  [[nodiscard]] Outcome fd_close(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome fd_datasync(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome fd_fdstat_get(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome fd_fdstat_set_flags(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome fd_fdstat_set_rights(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome fd_filestat_get(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome fd_filestat_set_size(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome fd_filestat_set_times(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome fd_pread(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome fd_prestat_get(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome fd_prestat_dir_name(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome fd_pwrite(const GuestMemory& m, Args a);
  // Succeeds only on a descriptor that stands for stdin; fd_write is its counterpart for stdout
  // and stderr.
  [[nodiscard]] Outcome fd_read(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome fd_readdir(const GuestMemory& m, Args a);
  // Both descriptors must be open, so this can move a stream but cannot reopen a closed slot.
  [[nodiscard]] Outcome fd_renumber(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome fd_seek(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome fd_sync(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome fd_tell(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome fd_write(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome path_create_directory(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome path_filestat_get(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome path_filestat_set_times(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome path_link(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome path_open(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome path_readlink(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome path_remove_directory(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome path_rename(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome path_symlink(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome path_unlink_file(const GuestMemory& m, Args a);
  // The one call here that sleeps on purpose, and so the only one that consults the interrupt
  // check.
  [[nodiscard]] Outcome poll_oneoff(const GuestMemory& m, Args a);
  // Never yields an errno: the result always holds a Stop with the guest's code.
  [[nodiscard]] Outcome proc_exit(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome proc_raise(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome sched_yield(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome random_get(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome sock_accept(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome sock_recv(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome sock_send(const GuestMemory& m, Args a);
  [[nodiscard]] Outcome sock_shutdown(const GuestMemory& m, Args a);

 private:
  // Which standard stream an open descriptor stands for, if any; only 0, 1
  // and 2 ever exist since nothing can be opened.
  std::optional<int> stream_of(uint64_t fd) const;
  // Gives notcapable for an open descriptor and badf otherwise, never success.
  Errno path_call(uint64_t dirfd) const;
  Errno socket_call(uint64_t fd) const;
  // Shared by args_get and environ_get. Its layout must agree with the sizes that string_sizes
  // reports.
  [[nodiscard]] Outcome write_strings(const GuestMemory& m, const std::vector<std::string>& list,
                        uint64_t pointers, uint64_t buffer) const;
  [[nodiscard]] Outcome string_sizes(const GuestMemory& m, const std::vector<std::string>& list,
                       uint64_t count_out, uint64_t size_out) const;

  // The calls read it but do not change it, so the sizes a guest asks for still hold when it
  // fetches the strings.
  WasiConfig config_;
  // Indexed by descriptor, holding the stream number. An empty slot is a closed descriptor.
  std::array<std::optional<int>, 3> fds_{0, 1, 2};
  // May be empty, in which case a sleep in poll_oneoff runs until its earliest timer is due.
  std::function<bool()> should_stop_;
};

}  // namespace novra::wasm::wasi
