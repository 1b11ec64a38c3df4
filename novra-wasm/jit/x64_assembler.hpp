#pragma once
// A small x86-64 instruction encoder: the forms the machine-code tier emits
// and nothing else. Registers are numbered as the hardware numbers them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace novra::wasm::detail::x64 {

enum Reg : int {
  RAX = 0, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15,
};

// Condition codes, as in Jcc and SETcc.
enum Cond : uint8_t {
  O = 0, NO, B, AE, E, NE, BE, A, S, NS, P, NP, L, GE, LE, G,
};
inline Cond invert(Cond c) { return static_cast<Cond>(c ^ 1); }

// [base + index * (1 << scale) + disp]; index -1 for none.
struct Mem {
  int base;
  int32_t disp = 0;
  int index = -1;
  int scale = 0;
};

// Arithmetic group numbers of the 01/03/81 opcodes.
enum Alu : uint8_t { ADD = 0, OR = 1, AND = 4, SUB = 5, XOR = 6, CMP = 7 };
// Shift group numbers of C1/D3.
enum Shift : uint8_t { ROL = 0, ROR = 1, SHL = 4, SHR = 5, SAR = 7 };

class Assembler {
 public:
  // The code so far: the first pos() bytes of a buffer kept ahead of them.
  const uint8_t* data() const { return buf_.data(); }
  uint8_t* data() { return buf_.data(); }
  size_t pos() const { return size_; }
  void reserve(size_t n) {
    if (n > buf_.size()) buf_.resize(n);
  }
  // Drops the code after `at`, for a translation done once more.
  void truncate(size_t at) { size_ = std::min(size_, at); }

  void u8(uint8_t v) {
    room();
    buf_[size_++] = v;
  }
  void u32(uint32_t v) { put(&v, 4); }
  void u64(uint64_t v) { put(&v, 8); }
  void patch32(size_t at, int32_t v) { std::memcpy(buf_.data() + at, &v, 4); }

  // An operation on a register and a memory operand: [prefix] [REX] opcode
  // bytes, ModRM, SIB, displacement. `byte_reg` forces a REX prefix so that
  // registers 4..7 name SPL..DIL rather than AH..BH.
  [[gnu::always_inline]] void op_mem(uint8_t prefix, bool w, std::initializer_list<uint8_t> opcode, int reg, Mem m,
              bool byte_reg = false) {
    room();
    if (prefix) raw(prefix);
    rex(w, reg, m.index < 0 ? 0 : m.index, m.base, byte_reg && reg >= 4);
    for (uint8_t b : opcode) raw(b);
    modrm_mem(reg, m);
  }
  // An operation on two registers: `reg` in ModRM.reg, `rm` in ModRM.rm.
  [[gnu::always_inline]] void op_reg(uint8_t prefix, bool w, std::initializer_list<uint8_t> opcode, int reg, int rm,
              bool byte_reg = false) {
    room();
    if (prefix) raw(prefix);
    rex(w, reg, 0, rm, byte_reg && (rm >= 4 || reg >= 4));
    for (uint8_t b : opcode) raw(b);
    raw(static_cast<uint8_t>(0xC0 | ((reg & 7) << 3) | (rm & 7)));
  }

  // Loads and stores of 64 (w) or 32 bits; the 32-bit load zero-extends.
  void load(bool w, int dst, Mem m) { op_mem(0, w, {0x8B}, dst, m); }
  void store(bool w, Mem m, int src) { op_mem(0, w, {0x89}, src, m); }
  void store16(Mem m, int src) { op_mem(0x66, false, {0x89}, src, m); }
  void store8(Mem m, int src) { op_mem(0, false, {0x88}, src, m, true); }
  void movzx8(int dst, Mem m) { op_mem(0, false, {0x0F, 0xB6}, dst, m); }
  void movzx16(int dst, Mem m) { op_mem(0, false, {0x0F, 0xB7}, dst, m); }
  void movsx8(bool w, int dst, Mem m) { op_mem(0, w, {0x0F, 0xBE}, dst, m); }
  void movsx16(bool w, int dst, Mem m) { op_mem(0, w, {0x0F, 0xBF}, dst, m); }
  void movsxd(int dst, Mem m) { op_mem(0, true, {0x63}, dst, m); }
  void movsx8_rr(bool w, int dst, int src) { op_reg(0, w, {0x0F, 0xBE}, dst, src, true); }
  void movsx16_rr(bool w, int dst, int src) { op_reg(0, w, {0x0F, 0xBF}, dst, src); }
  void movsxd_rr(int dst, int src) { op_reg(0, true, {0x63}, dst, src); }
  void movzx8_rr(int dst, int src) { op_reg(0, false, {0x0F, 0xB6}, dst, src, true); }
  void mov(bool w, int dst, int src) { op_reg(0, w, {0x89}, src, dst); }
  void lea(int dst, Mem m) { op_mem(0, true, {0x8D}, dst, m); }

  // dst = imm, the shortest form that gives the full 64-bit value.
  void mov_imm(int dst, uint64_t v) {
    if (v <= 0xFFFFFFFFu) {
      rex(false, 0, 0, dst, false);
      u8(static_cast<uint8_t>(0xB8 + (dst & 7)));
      u32(static_cast<uint32_t>(v));
    } else if (static_cast<int64_t>(v) == static_cast<int32_t>(v)) {
      rex(true, 0, 0, dst, false);
      u8(0xC7);
      u8(static_cast<uint8_t>(0xC0 | (dst & 7)));
      u32(static_cast<uint32_t>(v));
    } else {
      rex(true, 0, 0, dst, false);
      u8(static_cast<uint8_t>(0xB8 + (dst & 7)));
      u64(v);
    }
  }
  // dst = imm in the ten-byte form, whose immediate starts two bytes in.
  void mov_imm64(int dst, uint64_t v) {
    rex(true, 0, 0, dst, false);
    u8(static_cast<uint8_t>(0xB8 + (dst & 7)));
    u64(v);
  }
  // [m] = imm32, sign-extended to 64 bits when `w`.
  void store_imm(bool w, Mem m, int32_t v) {
    op_mem(0, w, {0xC7}, 0, m);
    u32(static_cast<uint32_t>(v));
  }

  void alu(Alu op, bool w, int dst, int src) { op_reg(0, w, {static_cast<uint8_t>(op * 8 + 1)}, src, dst); }
  void alu(Alu op, bool w, int dst, Mem m) { op_mem(0, w, {static_cast<uint8_t>(op * 8 + 3)}, dst, m); }
  void alu_imm(Alu op, bool w, int dst, int32_t v) {
    if (v >= -128 && v <= 127) {
      op_reg(0, w, {0x83}, op, dst);
      u8(static_cast<uint8_t>(v));
    } else {
      op_reg(0, w, {0x81}, op, dst);
      u32(static_cast<uint32_t>(v));
    }
  }
  void alu_imm(Alu op, bool w, Mem m, int32_t v) {
    if (v >= -128 && v <= 127) {
      op_mem(0, w, {0x83}, op, m);
      u8(static_cast<uint8_t>(v));
    } else {
      op_mem(0, w, {0x81}, op, m);
      u32(static_cast<uint32_t>(v));
    }
  }
  void test(bool w, int a, int b) { op_reg(0, w, {0x85}, b, a); }
  void imul(bool w, int dst, int src) { op_reg(0, w, {0x0F, 0xAF}, dst, src); }
  void imul(bool w, int dst, Mem m) { op_mem(0, w, {0x0F, 0xAF}, dst, m); }
  void imul_imm(bool w, int dst, int src, int32_t v) {
    op_reg(0, w, {0x69}, dst, src);
    u32(static_cast<uint32_t>(v));
  }
  void shift_cl(Shift op, bool w, int dst) { op_reg(0, w, {0xD3}, op, dst); }
  void shift_imm(Shift op, bool w, int dst, uint8_t n) {
    op_reg(0, w, {0xC1}, op, dst);
    u8(n);
  }
  void not_(bool w, int dst) { op_reg(0, w, {0xF7}, 2, dst); }
  // dst = src rotated right by n, flags unchanged (BMI2; VEX.LZ.F2.0F3A F0).
  void rorx(bool w, int dst, int src, uint8_t n) {
    raw(0xC4);
    raw(static_cast<uint8_t>((dst < 8 ? 0x80 : 0) | 0x40 | (src < 8 ? 0x20 : 0) | 0x03));
    raw(static_cast<uint8_t>((w ? 0x80 : 0) | 0x7B));
    raw(0xF0);
    raw(static_cast<uint8_t>(0xC0 | ((dst & 7) << 3) | (src & 7)));
    raw(n);
  }
  // rdx:rax (edx:eax) divided by `src`: quotient in rax, remainder in rdx.
  void div(bool w, int src) { op_reg(0, w, {0xF7}, 6, src); }
  void idiv(bool w, int src) { op_reg(0, w, {0xF7}, 7, src); }
  // Sign-extends rax into rdx (cqo), eax into edx (cdq).
  void sign_extend_ax(bool w) {
    if (w) u8(0x48);
    u8(0x99);
  }
  // Bit scans (ZF set when the source is zero, the result then undefined)
  // and the population count.
  void bsf(bool w, int dst, int src) { op_reg(0, w, {0x0F, 0xBC}, dst, src); }
  void bsr(bool w, int dst, int src) { op_reg(0, w, {0x0F, 0xBD}, dst, src); }
  void popcnt(bool w, int dst, int src) { op_reg(0xF3, w, {0x0F, 0xB8}, dst, src); }
  void setcc(Cond c, int dst) { op_reg(0, false, {0x0F, static_cast<uint8_t>(0x90 + c)}, 0, dst, true); }
  void cmov(Cond c, bool w, int dst, int src) { op_reg(0, w, {0x0F, static_cast<uint8_t>(0x40 + c)}, dst, src); }

  // SSE2 scalar forms: `prefix` F2 for double, F3 for single.
  void sse(uint8_t prefix, uint8_t op, int xdst, int xsrc) { op_reg(prefix, false, {0x0F, op}, xdst, xsrc); }
  void movaps(int xdst, int xsrc) { op_reg(0, false, {0x0F, 0x28}, xdst, xsrc); }
  void movq_to_xmm(int xdst, int src) { op_reg(0x66, true, {0x0F, 0x6E}, xdst, src); }
  void movq_from_xmm(int dst, int xsrc) { op_reg(0x66, true, {0x0F, 0x7E}, xsrc, dst); }
  void movd_to_xmm(int xdst, int src) { op_reg(0x66, false, {0x0F, 0x6E}, xdst, src); }
  void movd_from_xmm(int dst, int xsrc) { op_reg(0x66, false, {0x0F, 0x7E}, xsrc, dst); }
  // xmm = [m]: movsd (F2) or movss (F3).
  void sse_load(uint8_t prefix, int xdst, Mem m) { op_mem(prefix, false, {0x0F, 0x10}, xdst, m); }
  void sse_mem(uint8_t prefix, uint8_t op, int xdst, Mem m) { op_mem(prefix, false, {0x0F, op}, xdst, m); }
  // [m] = xmm: movsd (F2) or movss (F3).
  void sse_store(uint8_t prefix, Mem m, int xsrc) { op_mem(prefix, false, {0x0F, 0x11}, xsrc, m); }
  void cvtsi2(uint8_t prefix, bool w, int xdst, int src) { op_reg(prefix, w, {0x0F, 0x2A}, xdst, src); }
  void ucomis(bool dbl, int xa, int xb) { op_reg(dbl ? 0x66 : 0, false, {0x0F, 0x2E}, xa, xb); }

  void push(int r) {
    if (r >= 8) u8(0x41);
    u8(static_cast<uint8_t>(0x50 + (r & 7)));
  }
  void pop(int r) {
    if (r >= 8) u8(0x41);
    u8(static_cast<uint8_t>(0x58 + (r & 7)));
  }
  void ret() { u8(0xC3); }
  void call_reg(int r) { op_reg(0, false, {0xFF}, 2, r); }
  void jmp_reg(int r) { op_reg(0, false, {0xFF}, 4, r); }

  // Branches with a 32-bit displacement; each returns where the
  // displacement is, for bind().
  size_t jcc(Cond c) {
    u8(0x0F);
    u8(static_cast<uint8_t>(0x80 + c));
    u32(0);
    return pos() - 4;
  }
  size_t jmp() {
    u8(0xE9);
    u32(0);
    return pos() - 4;
  }
  size_t call() {
    u8(0xE8);
    u32(0);
    return pos() - 4;
  }
  // Points the displacement at `at` to `target`.
  void bind(size_t at, size_t target) {
    patch32(at, static_cast<int32_t>(static_cast<int64_t>(target) - static_cast<int64_t>(at + 4)));
  }

 private:
  std::vector<uint8_t> buf_;
  size_t size_ = 0;

  // Room for the longest instruction, so that one instruction's bytes go
  // in without a check each.
  void room() {
    if (size_ + 16 > buf_.size()) [[unlikely]]
      buf_.resize(std::max<size_t>(buf_.size() * 2, 4096));
  }
  void put(const void* p, size_t n) {
    room();
    std::memcpy(buf_.data() + size_, p, n);
    size_ += n;
  }
  [[gnu::always_inline]] void rex(bool w, int reg, int index, int base, bool force) {
    uint8_t r = static_cast<uint8_t>(0x40 | (w ? 8 : 0) | ((reg & 8) ? 4 : 0) | ((index & 8) ? 2 : 0) |
                                     ((base & 8) ? 1 : 0));
    if (r != 0x40 || force) raw(r);
  }
  [[gnu::always_inline]] void modrm_mem(int reg, Mem m) {
    const int rg = (reg & 7) << 3;
    const bool need_sib = m.index >= 0 || (m.base & 7) == RSP;
    // [rbp] and [r13] have no displacement-free form.
    const int mod = (m.disp == 0 && (m.base & 7) != RBP) ? 0 : (m.disp >= -128 && m.disp <= 127) ? 1 : 2;
    raw(static_cast<uint8_t>((mod << 6) | rg | (need_sib ? 4 : (m.base & 7))));
    if (need_sib) {
      int idx = m.index >= 0 ? (m.index & 7) : 4;  // 4: no index
      raw(static_cast<uint8_t>((m.scale << 6) | (idx << 3) | (m.base & 7)));
    }
    if (mod == 1) raw(static_cast<uint8_t>(m.disp));
    if (mod == 2) {
      uint32_t d = static_cast<uint32_t>(m.disp);
      std::memcpy(buf_.data() + size_, &d, 4);
      size_ += 4;
    }
  }
  // A byte where room() has made room.
  void raw(uint8_t v) { buf_[size_++] = v; }
};

}  // namespace novra::wasm::detail::x64
