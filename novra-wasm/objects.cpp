/*
 * Creates and operates on the objects that instances share. Memory and Table first settle an
 * effective maximum from the declared limit and the embedder's ceiling, then refuse a minimum
 * above it; later growth is held to that same maximum. Memory starts as inaccessible address space
 * and opens pages through grow, which also supplies its initial size. Table and Global hold raw
 * slots and convert to and from Value at their edges.
 */
#include "novra-wasm/objects.hpp"

#include <sys/mman.h>

#include <algorithm>

#include "novra-wasm/instance_state.hpp"

namespace novra::wasm {

// Memories reserve their address space up front (kMemoryReservation, room
// for their largest size and the unreadable run past it) and commit pages
// as they grow, so the base address never moves.
std::expected<std::shared_ptr<Memory>, Error> Memory::create(const MemoryType& type, uint32_t page_ceiling) {
  uint64_t max_pages = type.limits.has_max ? type.limits.max : kMaxPages;
  // The smaller limit wins: a declared maximum of 100 pages under a ceiling of 10 gives 10, so a
  // minimum of 20 is refused.
  if (page_ceiling < max_pages) max_pages = page_ceiling;
  if (type.limits.min > max_pages)
    return std::unexpected(Error{ErrorKind::Unlinkable, "memory minimum of " + std::to_string(type.limits.min) +
                                                            " pages exceeds the limit of " + std::to_string(max_pages) +
                                                            " pages"});
  std::shared_ptr<Memory> m(new Memory());
  m->type_ = type;
  m->max_pages_ = static_cast<uint32_t>(max_pages);
  m->ceiling_ = page_ceiling;
  m->reserved_ = std::max(max_pages * kPageSize, kMemoryReservation);
  void* p = mmap(nullptr, m->reserved_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return std::unexpected(Error{ErrorKind::Unlinkable, "cannot reserve memory"});
  // Set only once the mapping exists, so that the destructor run by the failure return above has
  // nothing to unmap.
  m->data_ = static_cast<uint8_t*>(p);
  if (m->grow(type.limits.min) < 0) return std::unexpected(Error{ErrorKind::Unlinkable, "cannot allocate memory"});
  return m;
}

Memory::~Memory() {
  if (data_) munmap(data_, reserved_);
}

int64_t Memory::grow(uint64_t delta_pages) {
  uint64_t old = size_ / kPageSize;
  // The first test bounds the delta by itself, so the sum in the second cannot wrap around 64
  // bits.
  if (delta_pages > max_pages_ || old + delta_pages > max_pages_) return -1;
  if (delta_pages == 0) return static_cast<int64_t>(old);
  uint64_t new_size = (old + delta_pages) * kPageSize;
  // Only the added range changes protection: going from 1 page to 3 opens bytes 65536 to 196607,
  // which read as zero because the mapping is anonymous. The size is updated after success, so a
  // failure leaves it as it was.
  if (mprotect(data_ + size_, new_size - size_, PROT_READ | PROT_WRITE) != 0) return -1;
  size_ = new_size;
  return static_cast<int64_t>(old);
}

bool Memory::read(uint64_t addr, void* out, size_t len) const {
  if (!in_bounds(addr, len)) return false;
  // A zero length at an address equal to the size is in bounds; skipping the copy then lets the
  // caller pass a null pointer.
  if (len) std::memcpy(out, data_ + addr, len);
  return true;
}

bool Memory::write(uint64_t addr, const void* in, size_t len) {
  if (!in_bounds(addr, len)) return false;
  if (len) std::memcpy(data_ + addr, in, len);
  return true;
}

std::optional<std::span<uint8_t>> Memory::view(uint64_t addr, uint64_t len) {
  if (!in_bounds(addr, len)) return std::nullopt;
  return std::span<uint8_t>(data_ + addr, len);
}

std::optional<std::span<const uint8_t>> Memory::view(uint64_t addr, uint64_t len) const {
  if (!in_bounds(addr, len)) return std::nullopt;
  return std::span<const uint8_t>(data_ + addr, len);
}

std::expected<std::shared_ptr<Table>, Error> Table::create(const TableType& type, uint32_t element_ceiling) {
  uint64_t max = type.limits.has_max ? type.limits.max : UINT32_MAX;
  if (element_ceiling < max) max = element_ceiling;
  if (type.limits.min > max)
    return std::unexpected(Error{ErrorKind::Unlinkable, "table minimum of " + std::to_string(type.limits.min) +
                                                            " elements exceeds the limit of " + std::to_string(max)});
  std::shared_ptr<Table> t(new Table());
  t->type_ = type;
  t->max_ = static_cast<uint32_t>(max);
  t->elems_.assign(type.limits.min, 0);
  return t;
}

std::optional<Value> Table::get(uint32_t index) const {
  if (index >= elems_.size()) return std::nullopt;
  return detail::slots_to_value(type_.elem, &elems_[index]);
}

bool Table::set(uint32_t index, const Value& v) {
  if (index >= elems_.size() || v.type != type_.elem) return false;
  detail::value_to_slots(v, &elems_[index]);
  return true;
}

int64_t Table::grow(uint32_t delta, const Value& init) {
  uint64_t old = elems_.size();
  // The old size is held in 64 bits, so adding a 32-bit delta cannot wrap below the maximum.
  if (old + delta > max_ || init.type != type_.elem) return -1;
  uint64_t raw = 0;
  detail::value_to_slots(init, &raw);
  elems_.resize(old + delta, raw);
  return static_cast<int64_t>(old);
}

std::shared_ptr<Global> Global::create(const GlobalType& type, const Value& init) {
  std::shared_ptr<Global> g(new Global());
  g->type_ = type;
  Value v = init;
  // The declared type replaces the value's own tag before encoding, whereas set rejects a value
  // whose tag differs.
  v.type = type.type;
  detail::value_to_slots(v, g->slots_);
  return g;
}

Value Global::get() const { return detail::slots_to_value(type_.type, slots_); }

bool Global::set(const Value& v) {
  if (!type_.mut || v.type != type_.type) return false;
  detail::value_to_slots(v, slots_);
  return true;
}

std::shared_ptr<Function> Function::host(FuncType type, HostFunction fn) {
  return std::make_shared<Function>(std::move(type), std::move(fn));
}

}  // namespace novra::wasm
