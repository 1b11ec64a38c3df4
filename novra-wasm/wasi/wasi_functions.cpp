/*
 * Holds the fixed table that ties each preview1 import name to its signature and to the
 * WasiContext method that answers it, and hands that table out as a read-only span. A caller can
 * go from a name to a member pointer and invoke it on the context of the instance concerned. The
 * table has no state of its own, so all instances can share it.
 */
#include "novra-wasm/wasi/wasi_functions.hpp"

#include <array>

namespace novra::wasm::wasi {
namespace {

using C = WasiContext;

constexpr std::array kFunctions{
    WasiFunction{"args_get", "ii", true, &C::args_get},
    WasiFunction{"args_sizes_get", "ii", true, &C::args_sizes_get},
    WasiFunction{"environ_get", "ii", true, &C::environ_get},
    WasiFunction{"environ_sizes_get", "ii", true, &C::environ_sizes_get},
    WasiFunction{"clock_res_get", "ii", true, &C::clock_res_get},
    WasiFunction{"clock_time_get", "iIi", true, &C::clock_time_get},
    WasiFunction{"fd_advise", "iIIi", true, &C::fd_advise},
    WasiFunction{"fd_allocate", "iII", true, &C::fd_allocate},
    WasiFunction{"fd_close", "i", true, &C::fd_close},
    WasiFunction{"fd_datasync", "i", true, &C::fd_datasync},
    WasiFunction{"fd_fdstat_get", "ii", true, &C::fd_fdstat_get},
    WasiFunction{"fd_fdstat_set_flags", "ii", true, &C::fd_fdstat_set_flags},
    WasiFunction{"fd_fdstat_set_rights", "iII", true, &C::fd_fdstat_set_rights},
    WasiFunction{"fd_filestat_get", "ii", true, &C::fd_filestat_get},
    WasiFunction{"fd_filestat_set_size", "iI", true, &C::fd_filestat_set_size},
    WasiFunction{"fd_filestat_set_times", "iIIi", true, &C::fd_filestat_set_times},
    WasiFunction{"fd_pread", "iiiIi", true, &C::fd_pread},
    WasiFunction{"fd_prestat_get", "ii", true, &C::fd_prestat_get},
    WasiFunction{"fd_prestat_dir_name", "iii", true, &C::fd_prestat_dir_name},
    WasiFunction{"fd_pwrite", "iiiIi", true, &C::fd_pwrite},
    WasiFunction{"fd_read", "iiii", true, &C::fd_read},
    WasiFunction{"fd_readdir", "iiiIi", true, &C::fd_readdir},
    WasiFunction{"fd_renumber", "ii", true, &C::fd_renumber},
    WasiFunction{"fd_seek", "iIii", true, &C::fd_seek},
    WasiFunction{"fd_sync", "i", true, &C::fd_sync},
    WasiFunction{"fd_tell", "ii", true, &C::fd_tell},
    WasiFunction{"fd_write", "iiii", true, &C::fd_write},
    WasiFunction{"path_create_directory", "iii", true, &C::path_create_directory},
    WasiFunction{"path_filestat_get", "iiiii", true, &C::path_filestat_get},
    WasiFunction{"path_filestat_set_times", "iiiiIIi", true, &C::path_filestat_set_times},
    WasiFunction{"path_link", "iiiiiii", true, &C::path_link},
    WasiFunction{"path_open", "iiiiiIIii", true, &C::path_open},
    WasiFunction{"path_readlink", "iiiiii", true, &C::path_readlink},
    WasiFunction{"path_remove_directory", "iii", true, &C::path_remove_directory},
    WasiFunction{"path_rename", "iiiiii", true, &C::path_rename},
    WasiFunction{"path_symlink", "iiiii", true, &C::path_symlink},
    WasiFunction{"path_unlink_file", "iii", true, &C::path_unlink_file},
    WasiFunction{"poll_oneoff", "iiii", true, &C::poll_oneoff},
    WasiFunction{"proc_exit", "i", false, &C::proc_exit},
    WasiFunction{"proc_raise", "i", true, &C::proc_raise},
    WasiFunction{"sched_yield", "", true, &C::sched_yield},
    WasiFunction{"random_get", "ii", true, &C::random_get},
    WasiFunction{"sock_accept", "iii", true, &C::sock_accept},
    WasiFunction{"sock_recv", "iiiiii", true, &C::sock_recv},
    WasiFunction{"sock_send", "iiiii", true, &C::sock_send},
    WasiFunction{"sock_shutdown", "ii", true, &C::sock_shutdown},
};

}  // namespace

// The span refers to a constant with static storage, so it stays valid for the whole run and
// callers need not copy the rows. They come in the order written above, which is not alphabetical.
std::span<const WasiFunction> functions() { return kFunctions; }

}  // namespace novra::wasm::wasi
