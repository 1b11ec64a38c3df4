#pragma once
// The runtime objects an instance owns or imports: memories, tables, globals
// and functions. Each is shared by reference between the instances that
// export and import it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "novra-wasm/error.hpp"
#include "novra-wasm/value.hpp"

namespace novra::wasm {

inline constexpr uint64_t kPageSize = 65536;
inline constexpr uint32_t kMaxPages = 65536;  // 4 GiB, the most a 32-bit memory can address
// Every memory reserves this much address space whatever its size, the part
// past its pages unreadable: an address below 2^32 plus an offset below
// kGuardedOffset lands inside it, so that translated code makes such an
// access without comparing it with the size (the fault is the trap).
inline constexpr uint64_t kGuardedOffset = uint64_t{1} << 31;
inline constexpr uint64_t kMemoryReservation = (uint64_t{1} << 32) + kGuardedOffset;

namespace detail {
struct InstanceState;
struct FuncBody;
}

// A linear memory. Bounds-checked helpers for the host; `data()` is for the
// interpreter and for hosts that need a raw view: any pointer into the
// memory is invalidated by `grow`.
class Memory {
 public:
  // `page_ceiling` caps growth below the declared maximum: growing past it
  // fails the way growing past the maximum does (memory.grow gives -1). A
  // memory that cannot be made fails as Unlinkable.
  [[nodiscard]] static std::expected<std::shared_ptr<Memory>, Error> create(const MemoryType& type,
                                                             uint32_t page_ceiling = kMaxPages);
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  const MemoryType& type() const { return type_; }
  uint32_t size_pages() const { return static_cast<uint32_t>(size_ / kPageSize); }
  uint64_t size_bytes() const { return size_; }
  uint32_t page_ceiling() const { return ceiling_; }

  // Old size in pages, or -1 when the new size would pass the maximum or the
  // ceiling or cannot be allocated.
  int64_t grow(uint64_t delta_pages);

  bool in_bounds(uint64_t addr, uint64_t len) const { return addr <= size_ && len <= size_ - addr; }
  bool read(uint64_t addr, void* out, size_t len) const;
  bool write(uint64_t addr, const void* in, size_t len);
  // A view of [addr, addr+len), or nothing when any byte is outside.
  std::optional<std::span<uint8_t>> view(uint64_t addr, uint64_t len);
  std::optional<std::span<const uint8_t>> view(uint64_t addr, uint64_t len) const;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }

 private:
  Memory() = default;
  MemoryType type_;
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t reserved_ = 0;
  uint32_t max_pages_ = kMaxPages;
  uint32_t ceiling_ = kMaxPages;
};

// A table of references. Elements are stored in the interpreter's encoding
// (0 is null; a funcref is the Function's address; an externref is its
// payload plus one); `get`/`set` convert to and from `Value`.
class Table {
 public:
  // A minimum above the ceiling fails as Unlinkable.
  [[nodiscard]] static std::expected<std::shared_ptr<Table>, Error> create(const TableType& type,
                                                            uint32_t element_ceiling = 10'000'000);
  const TableType& type() const { return type_; }
  uint32_t size() const { return static_cast<uint32_t>(elems_.size()); }
  std::optional<Value> get(uint32_t index) const;
  bool set(uint32_t index, const Value& v);
  // Old size, or -1 when the new size would pass the maximum or the ceiling.
  int64_t grow(uint32_t delta, const Value& init);

  std::vector<uint64_t>& raw() { return elems_; }
  uint32_t max_size() const { return max_; }
  // Funcref elements point into the instances that stored them. An instance
  // that writes into a table it imported registers itself here, so that its
  // functions live as long as the table. That makes a reference cycle (the
  // instance holds the table too): an embedder that shares tables between
  // instances calls `release_owners` once none of them will run again.
  void keep_alive(std::shared_ptr<const void> owner) { owners_.push_back(std::move(owner)); }
  void release_owners() { owners_.clear(); }

 private:
  Table() = default;
  std::vector<std::shared_ptr<const void>> owners_;
  TableType type_;
  std::vector<uint64_t> elems_;
  uint32_t max_ = 0;
};

class Global {
 public:
  static std::shared_ptr<Global> create(const GlobalType& type, const Value& init);
  const GlobalType& type() const { return type_; }
  Value get() const;
  // Fails when the global is immutable or the value has another type.
  bool set(const Value& v);

  // Interpreter encoding: scalars and references in slot[0], v128 in both.
  uint64_t* raw() { return slots_; }
  // As Table::keep_alive, for funcref globals shared between instances.
  void keep_alive(std::shared_ptr<const void> owner) { owners_.push_back(std::move(owner)); }
  void release_owners() { owners_.clear(); }

 private:
  Global() = default;
  std::vector<std::shared_ptr<const void>> owners_;
  GlobalType type_;
  alignas(16) uint64_t slots_[2] = {0, 0};
};

class Instance;

struct CallOptions {
  // The call traps with "time limit exceeded" once this passes. Checked at
  // loop back-edges and calls.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Set from any thread to stop the call; it then traps with "interrupted".
  const std::atomic<bool>* interrupt = nullptr;
};

// What a host function sees of its caller.
struct HostCall {
  Instance* caller = nullptr;  // null when the host function was called directly through the API
  Memory* memory = nullptr;    // the caller's memory 0 (its own or imported), or null
  const CallOptions* options = nullptr;  // the deadline and interrupt flag of the running call
};

// Results are written into `results` (already sized and typed to the
// function's result types). An error ends the whole call: every frame down to
// the embedder's call unwinds and the call fails as a HostError with the
// error's message, whatever kind the host function gave it.
using HostFunction =
    std::function<std::expected<void, Error>(HostCall&, std::span<const Value> args, std::span<Value> results)>;

class Function {
 public:
  static std::shared_ptr<Function> host(FuncType type, HostFunction fn);
  const FuncType& type() const { return type_; }
  bool is_host() const { return state_ == nullptr; }

  // Internal: set by instantiation for the functions a module defines.
  Function(FuncType type, detail::InstanceState* state, uint32_t index) : type_(std::move(type)), state_(state), index_(index) {}
  Function(FuncType type, HostFunction fn) : type_(std::move(type)), host_(std::move(fn)) {}
  detail::InstanceState* state() const { return state_; }
  uint32_t index() const { return index_; }
  const HostFunction& host_fn() const { return host_; }
  uint32_t type_id = 0;  // canonical signature id, for fast call_indirect checks
  const detail::FuncBody* body = nullptr;  // the compiled code of a defined function

 private:
  FuncType type_;
  detail::InstanceState* state_ = nullptr;
  uint32_t index_ = 0;
  HostFunction host_;
};

}  // namespace novra::wasm
