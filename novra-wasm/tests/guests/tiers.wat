(module
  (import "host" "twice" (func $twice (param i32) (result i32)))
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
)
