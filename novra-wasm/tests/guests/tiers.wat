(module
  (import "host" "twice" (func $twice (param i32) (result i32)))
  (import "host" "scramble" (func $scramble (param f64) (result f64)))
  (type $unary (func (param i32) (result i32)))
  (type $binary (func (param i32 i32) (result i32)))
  (memory 1 4)
  (table 4 funcref)
  ;; 0: a host function, 1: this module's own, 2: another type, 3: empty.
  (elem (i32.const 0) $twice $inc $add)

  (func $inc (type $unary) (i32.add (local.get 0) (i32.const 1)))
  (func $add (type $binary) (i32.add (local.get 0) (local.get 1)))

  ;; call_indirect through slot `i` with argument `x`, twice, summing: the
  ;; callee may be a host function, this module's own function or neither.
  (func (export "indirect") (param $i i32) (param $x i32) (result i32)
    (i32.add
      (call_indirect (type $unary) (local.get $x) (local.get $i))
      (call_indirect (type $unary) (i32.add (local.get $x) (i32.const 10)) (local.get $i))))

  ;; Writes at the end of memory, grows it by `n` pages and writes and reads
  ;; back at the new end: the bounds move with the growth.
  (func (export "grow_and_touch") (param $n i32) (result i32)
    (local $end i32)
    (i32.store (i32.sub (i32.mul (memory.size) (i32.const 65536)) (i32.const 4)) (i32.const 7))
    (drop (memory.grow (local.get $n)))
    (local.set $end (i32.sub (i32.mul (memory.size) (i32.const 65536)) (i32.const 4)))
    (i32.store (local.get $end) (i32.const 0x01020304))
    (i32.add (i32.load (local.get $end)) (memory.size)))
  (func (export "load") (param i32) (result i32) (i32.load (local.get 0)))
  ;; Accesses whose address and offset reach past the memory: offsets that
  ;; the memory's unreadable reservation covers and those it does not, and
  ;; a store across the end, which must write nothing.
  (func (export "load_near_offset") (param i32) (result i32) (i32.load offset=2147483640 (local.get 0)))
  (func (export "load_far_offset") (param i32) (result i32) (i32.load offset=2147483648 (local.get 0)))
  (func (export "store_across_end") (param i32) (i64.store (local.get 0) (i64.const -1)))

  ;; Two results through a direct call, in order, and a call without results
  ;; between values already on the stack.
  (func $pair (param i32) (result i32 i32) (local.get 0) (i32.mul (local.get 0) (i32.const 3)))
  (func $nothing (param i32) (drop (local.get 0)))
  (func (export "pair_difference") (param i32) (result i32)
    (i32.const 1000)
    (call $pair (local.get 0))
    (call $nothing (i32.const 5))
    (i32.sub)
    (i32.add))

  ;; Recursion n deep.
  (func $down (export "down") (param i32) (result i32)
    (if (result i32) (i32.eqz (local.get 0))
      (then (i32.const 0))
      (else (i32.add (call $down (i32.sub (local.get 0) (i32.const 1))) (i32.const 1)))))

  ;; The bit counts, which have no single instruction in every form.
  (func (export "bits") (param i32 i64) (result i64)
    (i64.add
      (i64.extend_i32_u
        (i32.add (i32.add (i32.ctz (local.get 0)) (i32.mul (i32.clz (local.get 0)) (i32.const 100)))
                 (i32.mul (i32.popcnt (local.get 0)) (i32.const 10000))))
      (i64.shl
        (i64.add (i64.add (i64.ctz (local.get 1)) (i64.mul (i64.clz (local.get 1)) (i64.const 100)))
                 (i64.mul (i64.popcnt (local.get 1)) (i64.const 10000)))
        (i64.const 32))))

  ;; Locals enough for every register the tier gives them, live across
  ;; what may clobber registers: a translated callee that takes registers for
  ;; its own locals, the host function (a call into C++), indirect calls to
  ;; both, a stepped memory.fill, and the deadline checks of the loop.
  (func $churn (param $a i32) (param $b i32) (result i32)
    (local $i i32) (local $x i32) (local $y i32) (local $z i32) (local $w i32) (local $v i32)
    (local.set $x (local.get $a))
    (loop $l
      (local.set $x (i32.add (i32.mul (local.get $x) (i32.const 31)) (local.get $b)))
      (local.set $y (i32.xor (local.get $y) (i32.rotl (local.get $x) (i32.const 5))))
      (local.set $z (i32.add (local.get $z) (i32.add (local.get $y) (local.get $i))))
      (local.set $w (i32.add (local.get $w) (i32.shr_u (local.get $z) (i32.const 3))))
      (local.set $v (i32.sub (local.get $v) (local.get $w)))
      (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 20))))
    (i32.xor (i32.xor (local.get $x) (local.get $y)) (i32.xor (i32.xor (local.get $z) (local.get $w)) (local.get $v))))
  (func (export "registers") (param $n i32) (result i64)
    (local $i i32) (local $s1 i32) (local $s2 i32) (local $s3 i32) (local $s4 i32) (local $s5 i32)
    (local $s6 i32) (local $d f64)
    (loop $l
      (local.set $s1 (i32.add (local.get $s1) (call $churn (local.get $i) (local.get $s2))))
      (local.set $s2 (i32.xor (local.get $s2) (call $twice (local.get $s1))))
      (local.set $s3 (i32.add (local.get $s3) (call_indirect (type $unary) (local.get $s1) (i32.const 1))))
      (local.set $s4 (i32.add (local.get $s4) (call_indirect (type $unary) (local.get $s2) (i32.const 0))))
      (memory.fill (i32.const 64) (local.get $i) (i32.const 8))
      (local.set $s5 (i32.xor (i32.add (i32.mul (local.get $s5) (i32.const 3)) (local.get $s1)) (local.get $s4)))
      (local.set $s6 (i32.add (local.get $s6) (i32.load8_u (i32.const 67))))
      (local.set $d (f64.add (local.get $d) (f64.convert_i32_u (local.get $s6))))
      (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $n))))
    (i64.add
      (i64.extend_i32_u
        (i32.xor (i32.xor (local.get $s1) (local.get $s2))
                 (i32.xor (i32.xor (local.get $s3) (local.get $s4)) (i32.xor (local.get $s5) (local.get $s6)))))
      (i64.shl (i64.trunc_f64_u (local.get $d)) (i64.const 32))))

  ;; Calls through slot 1 of the table on either side of a table.set of
  ;; that slot: the second call reaches the function stored, then the slot
  ;; gets its first function back.
  (func $dec (type $unary) (i32.sub (local.get 0) (i32.const 1)))
  (elem declare func $dec)
  (func (export "indirect_after_set") (param $x i32) (result i32)
    (local $first i32)
    (local.set $first (call_indirect (type $unary) (local.get $x) (i32.const 1)))
    (table.set 0 (i32.const 1) (ref.func $dec))
    (i32.add (i32.mul (local.get $first) (i32.const 1000))
      (block (result i32)
        (call_indirect (type $unary) (local.get $x) (i32.const 1))
        (table.set 0 (i32.const 1) (ref.func $inc)))))
;; Float locals enough for every XMM register the tier gives them, live
  ;; across a translated callee that takes those registers for its own, the
  ;; host function (which overwrites them, as C++ may) and a stepped
  ;; memory.fill; a signalling NaN kept in an f32 local keeps its bits.
  (func $spin (param $x f64) (result f64)
    (local $i i32) (local $a f64) (local $b f64) (local $c f64) (local $d f64) (local $e f64) (local $f f64)
    (local.set $a (local.get $x))
    (loop $l
      (local.set $b (f64.add (local.get $b) (local.get $a)))
      (local.set $c (f64.mul (local.get $b) (f64.const 0.5)))
      (local.set $d (f64.sub (local.get $d) (local.get $c)))
      (local.set $e (f64.add (local.get $e) (local.get $d)))
      (local.set $f (f64.add (local.get $f) (local.get $e)))
      (local.set $a (f64.add (local.get $a) (f64.const 1)))
      (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 10))))
    (f64.add (f64.add (local.get $b) (local.get $c)) (f64.add (local.get $d) (f64.add (local.get $e) (local.get $f)))))
  (func (export "float_registers") (param $n i32) (result f64 i32)
    (local $i i32) (local $p f64) (local $q f64) (local $r f64) (local $s f64) (local $t f64) (local $u f64)
    (local $nan f32)
    (local.set $nan (f32.reinterpret_i32 (i32.const 0x7fa00001)))
    (loop $l
      (local.set $p (f64.add (local.get $p) (call $spin (f64.convert_i32_u (local.get $i)))))
      (local.set $q (f64.add (local.get $q) (call $scramble (local.get $p))))
      (memory.fill (i32.const 64) (local.get $i) (i32.const 8))
      (local.set $r (f64.add (f64.mul (local.get $r) (f64.const 0.25)) (local.get $q)))
      (local.set $s (f64.sub (local.get $s) (local.get $r)))
      (local.set $t (f64.add (local.get $t) (f64.mul (local.get $s) (f64.const 0.125))))
      (local.set $u (f64.add (local.get $u) (local.get $p)))
      (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $n))))
    (f64.add (f64.add (f64.add (local.get $p) (local.get $q)) (f64.add (local.get $r) (local.get $s)))
             (f64.add (local.get $t) (local.get $u)))
    (i32.reinterpret_f32 (local.get $nan)))
  ;; Values pushed and used at once by the next instruction: written to
  ;; locals, teed, dropped, operated on, used as addresses and as stored
  ;; values, branched on, selected by, returned, and pushed just before a
  ;; branch target. `p` addresses bytes whose values pick the paths; an
  ;; address out of bounds traps where it is used.
  (global $bias (mut i32) (i32.const 40))
  (data (i32.const 1000) "\03\81\7f\09\10\00\00\00\f0\ff\ff\ff\00\00\00\00\00\00\00\00\00\00\f8\3f")
  (func $keep (param i32) (result i32) (i32.xor (local.get 0) (i32.const 0x55)))
  (func (export "pushed") (param $p i32) (param $q i32) (result i64)
    (local $x i32) (local $y i32) (local $z i32) (local $w i64) (local $f f64)
    (local.set $x (i32.load8_u (local.get $p)))
    (local.set $y (i32.add (local.tee $z (i32.load8_s offset=1 (local.get $p))) (local.get $x)))
    (drop (i32.load16_u offset=2 (local.get $p)))
    (local.set $z (i32.shl (local.get $y) (i32.load8_u offset=3 (local.get $p))))
    (local.set $z (i32.sub (local.get $z) (i32.rotl (i32.load8_u offset=3 (local.get $p)) (i32.const 3))))
    (local.set $z (i32.add (local.get $z) (i32.ctz (i32.load8_u offset=4 (local.get $p)))))
    (local.set $z (i32.add (local.get $z) (i32.clz (i32.load8_u offset=3 (local.get $p)))))
    (local.set $z (i32.add (local.get $z) (i32.popcnt (i32.load8_u offset=1 (local.get $p)))))
    (local.set $z (i32.xor (local.get $z) (i32.or (i32.load8_u offset=2 (local.get $p)) (i32.and (local.get $x) (i32.const 12)))))
    (local.set $z (i32.add (local.get $z) (local.tee $y (i32.add (i32.load8_u offset=3 (local.get $p)) (i32.const 5)))))
    (local.set $w (i64.mul (i64.extend_i32_s (local.get $z)) (i64.load offset=8 (local.get $p))))
    (local.set $f (f64.div (f64.convert_i32_s (local.get $y)) (f64.load offset=16 (local.get $p))))
    (local.set $f (f64.add (local.get $f) (f64.const 1.25)))
    (local.set $f (f64.add (local.get $f) (f64.neg (f64.abs (f64.load offset=16 (local.get $p))))))
    (local.set $w (i64.add (local.get $w) (i64.extend_i32_u (i32.load8_s offset=1 (local.get $p)))))
    (local.set $x (i32.add (local.get $x) (f64.lt (local.get $f) (f64.load offset=16 (local.get $p)))))
    ;; A loaded address loaded from, a loaded value stored, bytes copied.
    (local.set $y (i32.add (local.get $y) (i32.load8_u (i32.load8_u offset=4 (local.get $p)))))
    (i32.store offset=16 (local.get $q) (i32.load16_s offset=1 (local.get $p)))
    (i32.store8 (local.get $q) (i32.load8_u (local.get $p)))
    (local.set $y (i32.add (local.get $y) (i32.load (local.get $q))))
    (local.set $x (i32.add (local.get $x) (i32.eqz (i32.load8_u offset=5 (local.get $p)))))
    (local.set $x (i32.add (local.get $x) (select (global.get $bias) (i32.const 2) (i32.load8_u offset=1 (local.get $p)))))
    (local.set $x (i32.add (local.get $x) (call $keep (i32.load8_u offset=2 (local.get $p)))))
    (block $b
      (block $a
        (block $none
          (br_table $none $a $b (i32.load8_u (local.get $p))))
        (local.set $x (i32.add (local.get $x) (i32.const 100)))
        (br_if $b (i32.load8_u offset=5 (local.get $p))))
      (local.set $x (i32.add (local.get $x) (i32.const 1000))))
    (block $c
      (br_if $c (i32.lt_s (local.get $y) (i32.load8_u offset=3 (local.get $p))))
      (local.set $x (i32.add (local.get $x) (i32.const 7))))
    (block $d
      (br_if $d (i32.eq (i32.load8_u offset=3 (local.get $p)) (i32.const 9)))
      (local.set $x (i32.add (local.get $x) (i32.const 70))))
    (block $e
      (br_if $e (i32.lt_u (i32.load8_u (local.get $p)) (local.get $y)))
      (local.set $x (i32.add (local.get $x) (i32.const 700))))
    (local.set $x
      (i32.add (local.get $x)
        (block $g (result i32)
          (drop (br_if $g (i32.const 9) (i32.load8_u offset=5 (local.get $p))))
          (i32.load8_u offset=4 (local.get $p)))))
    (i64.add
      (i64.add (local.get $w) (i64.reinterpret_f64 (local.get $f)))
      (i64.extend_i32_u (i32.add (local.get $x) (i32.mul (local.get $y) (i32.const 1000))))))
;; Values of locals kept in registers pushed and taken by the next
  ;; instruction as its right operand, shift count, compared value and
  ;; stored value (bytes and halves of each of the six registers), and
  ;; rotated by constants into another register, while the locals
  ;; themselves must stay as they were.
  (func (export "pushed_locals") (param $a i32) (param $b i32) (result i32)
    (local $c i32) (local $d i32) (local $n i32) (local $s i32) (local $r i64)
    (local.set $n (i32.const 6))
    (loop $l
      (local.set $r (i64.rotl (i64.extend_i32_u (local.get $s)) (i64.const 40)))
      (local.set $c (i32.xor (local.get $c) (i32.rotl (local.get $d) (i32.const 7))))
      (local.set $s (i32.add (local.get $s) (i32.rotr (local.get $a) (i32.const 0))))
      (local.set $d (i32.xor (i32.rotl (local.get $n) (i32.const 31))
                             (i32.wrap_i64 (i64.rotr (local.get $r) (i64.const 3)))))
      (local.set $b (i32.add (local.get $b) (i32.wrap_i64 (i64.rotl (local.get $r) (i64.const 0)))))
      (local.set $c (i32.sub (i32.mul (local.get $a) (i32.const 3)) (local.get $b)))
      (local.set $d (i32.shl (i32.add (local.get $c) (i32.const 1)) (local.get $n)))
      (local.set $s (i32.xor (local.get $s) (i32.rotr (i32.or (local.get $d) (i32.const 16)) (local.get $a))))
      (local.set $s (i32.sub (i32.add (local.get $s) (i32.const 11)) (local.get $s)))
      (i32.store8 offset=5000 (i32.and (local.get $n) (i32.const 3)) (local.get $a))
      (i32.store8 offset=5004 (i32.and (local.get $n) (i32.const 3)) (local.get $b))
      (i32.store8 offset=5008 (i32.const 0) (local.get $c))
      (i32.store8 offset=5009 (i32.const 0) (local.get $d))
      (i32.store8 offset=5010 (i32.const 0) (local.get $n))
      (i32.store8 offset=5011 (i32.const 0) (local.get $s))
      (i32.store16 offset=5012 (i32.const 0) (local.get $s))
      (i32.store16 offset=5014 (i32.const 0) (local.get $n))
      (local.set $s (i32.add (local.get $s) (i32.load offset=5000 (i32.and (local.get $n) (i32.const 4)))))
      (local.set $a (i32.add (i32.lt_u (i32.add (local.get $c) (i32.const 0)) (local.get $d)) (local.get $a)))
      (local.set $b (i32.sub (i32.add (local.get $b) (i32.const 7)) (i32.shr_u (local.get $d) (local.get $n))))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1)))))
    (i32.add (i32.add (local.get $s) (local.get $a))
      (i32.xor (i32.xor (local.get $b) (i32.wrap_i64 (i64.shr_u (local.get $r) (i64.const 32))))
        (i32.add (local.get $c) (i32.mul (local.get $d) (i32.load offset=5008 (i32.const 0)))))))
  (func (export "pushed_return") (param $p i32) (result i32)
    (if (i32.load8_u offset=5 (local.get $p)) (then (return (i32.load8_u offset=2 (local.get $p)))))
    (i32.sub (local.get $p) (i32.load8_u offset=3 (local.get $p))))

  ;; Locals that some path reads before writing them, which read as zero
  ;; however the frame and the registers were left: through an if without
  ;; else, a br_if and a br_table past the write, and a loop whose first
  ;; round reads what the round before would have written. $unset_regs has
  ;; every local in a register; $unset_frame keeps six busier ones there and
  ;; these in the frame, and a float one in an XMM register.
  (func $litter (param $v i32) (result i32)
    (local i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32)
    (local.set 1 (local.get 0)) (local.set 2 (local.get 0)) (local.set 3 (local.get 0))
    (local.set 4 (local.get 0)) (local.set 5 (local.get 0)) (local.set 6 (local.get 0))
    (local.set 7 (local.get 0)) (local.set 8 (local.get 0)) (local.set 9 (local.get 0))
    (local.set 10 (local.get 0)) (local.set 11 (local.get 0)) (local.set 12 (local.get 0))
    (local.set 13 (local.get 0)) (local.set 14 (local.get 0))
    (i32.add (i32.add (i32.add (local.get 1) (local.get 2)) (i32.add (local.get 3) (local.get 4)))
      (i32.add (i32.add (i32.add (local.get 5) (local.get 6)) (i32.add (local.get 7) (local.get 8)))
        (i32.add (i32.add (i32.add (local.get 9) (local.get 10)) (i32.add (local.get 11) (local.get 12)))
          (i32.add (local.get 13) (local.get 14))))))
  (func $unset_regs (param $c i32) (result i32)
    (local $x i32) (local $y i32) (local $w i32) (local $z i32) (local $n i32)
    (if (local.get $c) (then (local.set $x (i32.const 7))))
    (block $skip
      (br_if $skip (i32.eq (local.get $c) (i32.const 2)))
      (local.set $y (i32.const 9)))
    (block $a
      (block $b (br_table $a $b (local.get $c)))
      (local.set $w (i32.const 5)))
    (loop $l
      (local.set $n (i32.add (local.get $n) (local.get $z)))
      (local.set $z (i32.const 3))
      (br_if $l (i32.lt_u (local.get $n) (i32.const 10))))
    (i32.add (i32.add (local.get $x) (i32.mul (local.get $y) (i32.const 10)))
      (i32.add (i32.mul (local.get $w) (i32.const 100)) (i32.mul (local.get $n) (i32.const 1000)))))
  (func $unset_frame (param $c i32) (result i32)
    (local $x i32) (local $y i32) (local $w i32) (local $z i32) (local $n i32) (local $f f64)
    (local $h1 i32) (local $h2 i32) (local $h3 i32) (local $h4 i32) (local $h5 i32) (local $h6 i32)
    (if (local.get $c) (then (local.set $x (i32.const 7))))
    (block $skip
      (br_if $skip (i32.eq (local.get $c) (i32.const 2)))
      (local.set $y (i32.const 9)))
    (block $a
      (block $b (br_table $a $b (local.get $c)))
      (local.set $w (i32.const 5)))
    (loop $l
      (local.set $h1 (i32.add (local.get $h1) (i32.const 1)))
      (local.set $h2 (i32.add (local.get $h2) (i32.const 2)))
      (local.set $h3 (i32.add (local.get $h3) (i32.const 3)))
      (local.set $h4 (i32.add (local.get $h4) (i32.const 4)))
      (local.set $h5 (i32.add (local.get $h5) (i32.const 5)))
      (local.set $h6 (i32.add (local.get $h6) (i32.const 6)))
      (local.set $h1 (i32.add (local.get $h1) (i32.const 1)))
      (local.set $h2 (i32.add (local.get $h2) (i32.const 2)))
      (local.set $h3 (i32.add (local.get $h3) (i32.const 3)))
      (local.set $h4 (i32.add (local.get $h4) (i32.const 4)))
      (local.set $h5 (i32.add (local.get $h5) (i32.const 5)))
      (local.set $h6 (i32.add (local.get $h6) (i32.const 6)))
      (local.set $f (f64.add (local.get $f) (f64.const 0.5)))
      (local.set $n (i32.add (local.get $n) (local.get $z)))
      (local.set $z (i32.const 3))
      (br_if $l (i32.lt_u (local.get $n) (i32.const 10))))
    (i32.add
      (i32.add (i32.add (local.get $x) (i32.mul (local.get $y) (i32.const 10)))
        (i32.add (i32.mul (local.get $w) (i32.const 100)) (i32.mul (local.get $n) (i32.const 1000))))
      (i32.add (i32.mul (i32.trunc_f64_s (f64.mul (local.get $f) (f64.const 2))) (i32.const 100000))
        (i32.mul (i32.add (i32.add (i32.add (local.get $h1) (local.get $h2)) (i32.add (local.get $h3) (local.get $h4)))
                          (i32.add (local.get $h5) (local.get $h6)))
                 (i32.const 1000000)))))
  ;; Calls $unset_regs (which 0) or $unset_frame (1) with `c` right after
  ;; $litter has filled the frame slots they get, from a body whose own
  ;; register locals, integer and float, hold other values at the call.
  (func (export "unset") (param $which i32) (param $c i32) (result i32)
    (local $r i32) (local $a i32) (local $b i32) (local $d i32) (local $e i32) (local $g i32)
    (local $f1 f64) (local $f2 f64)
    (loop $once
      (local.set $a (i32.const 0x1111)) (local.set $b (i32.const 0x2222)) (local.set $d (i32.const 0x3333))
      (local.set $e (i32.const 0x4444)) (local.set $g (i32.const 0x5555))
      (local.set $f1 (f64.const 1234.5)) (local.set $f2 (f64.const -77.25))
      (local.set $r (call $litter (i32.const 0x5a5a)))
      (local.set $r
        (if (result i32) (local.get $which)
          (then (call $unset_frame (local.get $c)))
          (else (call $unset_regs (local.get $c)))))
      (local.set $f1 (f64.add (local.get $f1) (local.get $f2)))
      (local.set $f2 (f64.mul (local.get $f2) (local.get $f1)))
      (br_if $once (i32.eqz (i32.add (i32.add (local.get $a) (local.get $b))
                                     (i32.add (local.get $d) (i32.add (local.get $e) (local.get $g)))))))
    (local.get $r))

  ;; Recursion without end, each level storing its depth at address 16
  ;; before the next call, with a frame of many locals that uses up the
  ;; value stack: where the limits stopped it stays in memory.
  (func $deeper (export "deeper") (param $d i32) (result i32)
    (local i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64)
    (i32.store (i32.const 16) (local.get $d))
    (i32.add (call $deeper (i32.add (local.get $d) (i32.const 1))) (i32.const 1)))

  ;; Slot 1 called as $unary, which leaves it the last call through table
  ;; 0, then slot `i` as $binary: slot 1 is not of that type.
  (func (export "indirect_wrong_type") (param $i i32) (param $x i32) (result i32)
    (drop (call_indirect (type $unary) (local.get $x) (i32.const 1)))
    (call_indirect (type $binary) (local.get $x) (local.get $x) (local.get $i)))
  ;; The last argument reaches callees that keep it in a register, integer
  ;; or float, through every form of call: a computed value, a local, a
  ;; local plus a constant, and through a table with the index a constant,
  ;; a local, or a local after a local argument.
  (table $calls 1 funcref)
  (elem (table $calls) (i32.const 0) func $weigh)
  (func $weigh (type $binary) (param $a i32) (param $b i32) (result i32)
    (local $i i32)
    (loop $l
      (local.set $a (i32.add (i32.mul (local.get $a) (i32.const 3)) (local.get $b)))
      (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 3))))
    (local.get $a))
  (func $halves (param $n i32) (param $x f64) (result f64)
    (local $i i32) (local $s f64) (local $u i32) (local $v i32) (local $w i32) (local $t i32)
    (loop $l
      (local.set $s (f64.add (local.get $s) (local.get $x)))
      (local.set $x (f64.mul (local.get $x) (f64.const 0.5)))
      (br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $n))))
    (local.get $s))
  (func (export "last_argument") (param $p i32) (param $q i32) (result i32)
    (local $slot i32)
    (i32.add
      (i32.add
        (i32.add (call $weigh (local.get $p) (i32.mul (local.get $q) (i32.const 7)))
                 (i32.mul (call $weigh (local.get $p) (local.get $q)) (i32.const 2)))
        (i32.add (i32.mul (call $weigh (local.get $p) (i32.add (local.get $q) (i32.const 5))) (i32.const 3))
                 (i32.mul (call_indirect $calls (type $binary) (local.get $p) (i32.sub (local.get $q) (i32.const 1))
                            (i32.const 0))
                          (i32.const 4))))
      (i32.add
        (i32.add (i32.mul (call_indirect $calls (type $binary) (local.get $p) (i32.const 9) (local.get $slot))
                          (i32.const 5))
                 (i32.mul (call_indirect $calls (type $binary) (local.get $q) (local.get $p) (local.get $slot))
                          (i32.const 6)))
        (i32.trunc_f64_s (f64.mul (call $halves (i32.const 3) (f64.convert_i32_s (local.get $p))) (f64.const 4)))))))
