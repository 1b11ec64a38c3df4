;; Instruction sequences the compiler folds into single instructions.
(module
  (memory (export "memory") 1)
  (data (i32.const 16) "\01\02\03\04\05\06\07\08")
  (data (i32.const 32) "\ff\ff\fe\ff")
  ;; local + constant address that wraps before the static offset is added
  (func (export "load_wrapped") (param $p i32) (result i32)
    (i32.load offset=4 (i32.add (local.get $p) (i32.const 0x20))))
  ;; fused results written to locals, combined with the stack top, teed
  (func (export "mix") (param $a i32) (param $b i32) (result i32)
    (local $t i32) (local $u i32)
    (local.set $t (i32.add (local.get $a) (local.get $b)))
    (local.set $u (i32.shl (local.get $a) (i32.const 3)))
    (i32.xor
      (i32.add (local.get $t) (i32.rotl (local.get $u) (i32.const 5)))
      (local.tee $t (i32.sub (local.get $b) (i32.const 1)))))
  ;; a counted loop: tee of the counter, compare with an immediate, branch
  (func (export "count") (param $n i32) (result i32)
    (local $i i32) (local $s i32)
    (block $done
      (loop $l
        (br_if $done (i32.ge_s (local.get $i) (local.get $n)))
        (local.set $s (i32.add (local.get $s) (local.get $i)))
        (br_if $l (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 1000)))))
    (local.get $s))
  ;; if on a local and on its negation
  (func (export "choose") (param $c i32) (result i32)
    (if (result i32) (i32.eqz (local.get $c))
      (then (i32.const 10))
      (else (if (result i32) (local.get $c) (then (i32.const 20)) (else (i32.const 30))))))
  ;; a branch target between a constant and its use must not be folded
  ;; across: br_if lands between `i32.const 7` and the add
  (func (export "label_between") (param $c i32) (result i32)
    (i32.const 1)
    (i32.const 100)
    (block (param i32) (result i32)
      (br_if 0 (local.get $c))
      (drop)
      (i32.const 7))
    (i32.add))
;; an operation on two loads from local+immediate addresses, the
  ;; first of which may wrap
  (func (export "load_pair") (param $p i32) (param $q i32) (result i32)
    (i32.sub (i32.load (i32.add (local.get $p) (i32.const 16)))
             (i32.load (i32.add (local.get $q) (i32.const 0x20)))))
  (func (export "load_pair_i16") (param $p i32) (param $q i32) (result i32)
    (i32.mul (i32.load16_s (local.get $p)) (i32.load16_s (i32.add (local.get $q) (i32.const 2)))))
  (func (export "load_pair_f64") (param $a f64) (param $b f64) (result f64)
    (local $p i32)
    (f64.store offset=64 (local.get $p) (local.get $a))
    (f64.store offset=72 (local.get $p) (local.get $b))
    (f64.sub (f64.load (i32.add (local.get $p) (i32.const 64))) (f64.load (i32.add (local.get $p) (i32.const 72)))))
  ;; local-to-local copies in a row, the second reading what the first wrote
  (func (export "copies") (param $a i32) (param $b i32) (result i32)
    (local $t i32)
    (local.set $t (local.get $b))
    (local.set $b (local.get $t))
    (local.set $t (local.get $a))
    (local.set $a (local.get $b))
    (local.set $b (local.get $t))
    (i32.sub (local.get $a) (local.get $b)))
  ;; stores of a local to the address in a local, loads from constant addresses
  (func (export "store_locals") (param $p i32) (param $v i32) (result i32)
    (i32.store offset=4 (local.get $p) (local.get $v))
    (i32.store8 (local.get $p) (local.get $v))
    (i32.add (i32.load (local.get $p)) (i32.load offset=4 (local.get $p))))
  (func (export "store_i64") (param $p i32) (param $v i64) (result i64)
    (i64.store offset=8 (local.get $p) (local.get $v))
    (i64.load offset=8 (local.get $p)))
  (func (export "load_constant") (result i32)
    (i32.load offset=2 (i32.const 16)))
  (func (export "load_constant_oob") (result i64)
    (i64.load offset=2 (i32.const 65528)))
  ;; branches on mask tests of a local and of a computed value, in both
  ;; senses, as br_if and as if
  (func (export "mask") (param $x i32) (result i32)
    (local $r i32)
    (block (br_if 0 (i32.and (local.get $x) (i32.const 1)))
      (local.set $r (i32.or (local.get $r) (i32.const 1))))
    (block (br_if 0 (i32.eqz (i32.and (local.get $x) (i32.const 2))))
      (local.set $r (i32.or (local.get $r) (i32.const 2))))
    (if (i32.and (local.get $x) (i32.const 4))
      (then (local.set $r (i32.or (local.get $r) (i32.const 4)))))
    (if (i32.eqz (i32.and (local.get $x) (i32.const 8)))
      (then (local.set $r (i32.or (local.get $r) (i32.const 8)))))
    (block (br_if 0 (i32.and (i32.add (local.get $x) (i32.const 0)) (i32.const 16)))
      (local.set $r (i32.or (local.get $r) (i32.const 16))))
    (block (br_if 0 (i32.eqz (i32.and (i32.add (local.get $x) (i32.const 0)) (i32.const 32))))
      (local.set $r (i32.or (local.get $r) (i32.const 32))))
    (local.get $r))
  ;; loops that run while a bit is clear, and while it is set
  (func (export "run_lengths") (param $x i32) (result i32)
    (local $zeros i32) (local $ones i32)
    (local.set $x (i32.or (local.get $x) (i32.const 0x100)))
    (loop $l
      (local.set $zeros (i32.add (local.get $zeros) (i32.const 1)))
      (local.set $x (i32.shr_u (local.get $x) (i32.const 1)))
      (br_if $l (i32.eqz (i32.and (local.get $x) (i32.const 1)))))
    (loop $m
      (local.set $ones (i32.add (local.get $ones) (i32.const 1)))
      (local.set $x (i32.shr_u (local.get $x) (i32.const 1)))
      (br_if $m (i32.and (local.get $x) (i32.const 1))))
    (i32.or (i32.shl (local.get $zeros) (i32.const 8)) (local.get $ones)))
)
