;; Instruction sequences the compiler folds into single instructions.
(module
  (memory (export "memory") 1)
  (data (i32.const 16) "\01\02\03\04\05\06\07\08")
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
)
