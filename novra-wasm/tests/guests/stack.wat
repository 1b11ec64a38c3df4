;; Values below the operand stack's top that stay live across what the
;; machine-code tier translates apart: blocks and branches with results,
;; br_table, select, calls, steps of the interpreter, stores, deep
;; expressions, and statements that leave the stack empty. Bodies run in a
;; loop (once round), as hot code does, so that the tier spends registers on
;; them.
(module
  (type $ii (func (param i32) (result i32)))
  (memory 1 4)
  (table 2 funcref)
  (elem (i32.const 0) $inc $dbl)
  (global $g (mut i32) (i32.const 0))

  (func $inc (param i32) (result i32) (i32.add (local.get 0) (i32.const 1)))
  (func $dbl (param i32) (result i32) (i32.shl (local.get 0) (i32.const 1)))
  (func $nothing (global.set $g (i32.add (global.get $g) (i32.const 1))))
  (func $pair (param i32) (result i32 i32)
    (i32.mul (local.get 0) (i32.const 3)) (i32.sub (local.get 0) (i32.const 5)))

  ;; Operands in memory so that the nesting is kept, not folded.
  (func $at (param i32) (result i32) (i32.load (i32.shl (local.get 0) (i32.const 2))))
  (func (export "fill") (param $seed i32)
    (local $i i32)
    (loop $next
      (i32.store (i32.shl (local.get $i) (i32.const 2))
        (i32.add (i32.mul (local.get $i) (i32.const 0x9E3779B1)) (local.get $seed)))
      (br_if $next (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 16)))))

  ;; Five deep, each operation taking its operands in wasm's order.
  (func (export "deep") (param $a i32) (param $b i32) (result i32) (local $once i32)
    (loop $hot (result i32)
      (i32.sub
        (i32.load (i32.const 0))
        (i32.shl
          (i32.xor (i32.load (i32.const 4)) (local.get $a))
          (i32.sub
            (i32.load (i32.const 8))
            (i32.rotl
              (i32.add (i32.load (i32.const 12)) (local.get $b))
              (i32.lt_u (i32.load (i32.const 16)) (local.get $a))))))
      (br_if $hot (i32.eqz (local.tee $once (i32.const 1))))))

  ;; Nine values deep at once.
  (func (export "deeper") (param $a i32) (result i32) (local $once i32)
    (loop $hot (result i32)
      (i32.sub (call $at (i32.const 0))
      (i32.sub (call $at (i32.const 1))
      (i32.sub (call $at (i32.const 2))
      (i32.sub (call $at (i32.const 3))
      (i32.sub (call $at (i32.const 4))
      (i32.sub (call $at (i32.const 5))
      (i32.sub (call $at (i32.const 6))
      (i32.sub (call $at (i32.const 7))
        (i32.mul (call $at (i32.const 8)) (local.get $a))))))))))
      (br_if $hot (i32.eqz (local.tee $once (i32.const 1))))))

  ;; A block's result beside a value below it, by the branch and by the end.
  (func (export "block_result") (param $x i32) (result i32) (local $once i32)
    (loop $hot (result i32)
      (i32.sub
        (i32.mul (local.get $x) (i32.load (i32.const 20)))
        (block (result i32)
          (br_if 0 (i32.load (i32.const 24)) (i32.lt_s (local.get $x) (i32.const 0)))
          (drop)
          (i32.load (i32.const 28))))
      (br_if $hot (i32.eqz (local.tee $once (i32.const 1))))))

  ;; br_table choosing among blocks with results, a value below all of them.
  (func (export "table") (param $x i32) (param $i i32) (result i32) (local $once i32)
    (loop $hot (result i32)
      (i32.sub
        (i32.add (local.get $x) (i32.load (i32.const 32)))
        (block (result i32)
          (i32.add
            (block (result i32)
              (i32.mul
                (block (result i32)
                  (br_table 0 1 2 1 (i32.load (i32.const 36)) (local.get $i)))
                (i32.const 3)))
            (i32.const 100))))
      (br_if $hot (i32.eqz (local.tee $once (i32.const 1))))))

  ;; br_table whose branches drop a value below the one they keep.
  (func (export "table_drop") (param $x i32) (param $i i32) (result i32) (local $once i32)
    (loop $hot (result i32)
      (i32.sub
        (i32.mul (local.get $x) (i32.load (i32.const 40)))
        (block $b (result i32)
          (i32.mul
            (block $a (result i32)
              (i32.load (i32.const 44))
              (br_table $a $b $a (i32.load (i32.const 48)) (local.get $i)))
            (i32.const 5))))
      (br_if $hot (i32.eqz (local.tee $once (i32.const 1))))))

  (func (export "sel") (param $a i32) (param $b i32) (param $c i32) (result i32) (local $once i32)
    (loop $hot (result i32)
      (i32.sub
        (i32.load (i32.const 40))
        (select
          (i32.mul (local.get $b) (i32.load (i32.const 44)))
          (i32.sub (local.get $c) (local.get $b))
          (i32.and (local.get $a) (i32.const 1))))
      (br_if $hot (i32.eqz (local.tee $once (i32.const 1))))))

  ;; Values below the arguments of direct and indirect calls, and of a
  ;; call that takes and gives nothing.
  (func (export "across_calls") (param $a i32) (param $b i32) (result i32) (local $once i32)
    (loop $hot (result i32)
      (i32.sub
        (i32.mul (local.get $a) (i32.load (i32.const 48)))
        (i32.add
          (i32.xor (local.get $b) (call $inc (i32.load (i32.const 52))))
          (block (result i32)
            (call $nothing)
            (call_indirect (type $ii) (i32.sub (local.get $b) (local.get $a)) (i32.and (local.get $a) (i32.const 1))))))
      (br_if $hot (i32.eqz (local.tee $once (i32.const 1))))))

  ;; Two results of a call, and an operation on them beside a value below.
  (func (export "two_results") (param $a i32) (result i32) (local $once i32)
    (loop $hot (result i32)
      (i32.sub (i32.load (i32.const 56))
        (i32.sub (call $pair (local.get $a))))
      (br_if $hot (i32.eqz (local.tee $once (i32.const 1))))))

  ;; Instructions the interpreter runs for the translated code (memory.grow,
  ;; memory.fill) with values below them.
  (func (export "across_steps") (param $a i32) (result i32) (local $once i32)
    (loop $hot (result i32)
      (i32.sub
        (i32.load (i32.const 60))
        (i32.add
          (i32.mul (i32.load (i32.const 0)) (memory.grow (i32.const 0)))
          (i32.xor
            (i32.load (i32.const 4))
            (block (result i32)
              (memory.fill (i32.const 4096) (local.get $a) (i32.const 8))
              (i32.load (i32.const 4100))))))
      (br_if $hot (i32.eqz (local.tee $once (i32.const 1))))))

  ;; A store whose address sits below a value computed from memory.
  (func (export "store_below") (param $p i32) (param $v i32) (result i32)
    (i32.store offset=8192 (local.get $p)
      (i32.sub (i32.load offset=8192 (local.get $p)) (i32.xor (local.get $v) (i32.load (i32.const 0)))))
    (i32.load offset=8192 (local.get $p)))

  ;; A value below the loop's result while the loop goes round.
  (func (export "below_loop") (param $n i32) (result i32)
    (local $i i32) (local $s i32)
    (i32.sub
      (i32.load (i32.const 4))
      (loop $again (result i32)
        (local.set $s (i32.add (local.get $s) (i32.xor (local.get $i) (i32.load (i32.const 8)))))
        (br_if $again (i32.lt_s (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $n)))
        (local.get $s))))

  (func (export "floats") (param $x f64) (param $y f64) (result f64) (local $once i32)
    (loop $hot (result f64)
      (f64.sub
        (f64.mul (local.get $x) (f64.convert_i32_s (i32.load (i32.const 0))))
        (f64.div
          (local.get $y)
          (f64.add (local.get $x) (f64.const 1.5))))
      (br_if $hot (i32.eqz (local.tee $once (i32.const 1))))))

  (func (export "wide") (param $a i64) (param $b i64) (result i64) (local $once i32)
    (loop $hot (result i64)
      (i64.sub
        (i64.shl (local.get $a) (i64.extend_i32_u (i32.load8_u (i32.const 0))))
        (i64.rotr
          (i64.xor (local.get $b) (i64.load (i32.const 8)))
          (i64.sub (local.get $a) (local.get $b))))
      (br_if $hot (i32.eqz (local.tee $once (i32.const 1))))))

;; Division, an index scaled and added, in an address and not, select,
  ;; sums of three, each with its left operand computed below the top.
  (func (export "arith") (param $a i32) (param $b i32) (result i32) (local $once i32)
    (loop $hot (result i32)
      (i32.add
        (i32.add
          (i32.div_s (i32.load (i32.const 0)) (i32.or (local.get $b) (i32.const 1)))
          (i32.rem_u (i32.load (i32.const 4)) (i32.or (local.get $a) (i32.const 1))))
        (i32.add
          (i32.add
            (i32.load (i32.add (i32.and (i32.load (i32.const 8)) (i32.const 0x1C))
                               (i32.shl (i32.and (i32.load (i32.const 12)) (i32.const 3)) (i32.const 2))))
            (i32.add (i32.mul (local.get $a) (i32.load (i32.const 16)))
                     (i32.shl (i32.xor (local.get $b) (i32.load (i32.const 20))) (i32.const 3))))
          (i32.add (i32.load (i32.const 24))
            (i32.add (i32.load (i32.const 28)) (i32.mul (local.get $b) (i32.load (i32.const 32)))))))
      (br_if $hot (i32.eqz (local.tee $once (i32.const 1))))))

  (func (export "farith") (param $x f64) (param $y f64) (result f64) (local $once i32)
    (loop $hot (result f64)
      (f64.add
        (f64.copysign (f64.mul (local.get $x) (f64.const 3)) (f64.sub (local.get $y) (local.get $x)))
        (f64.add (f64.mul (local.get $x) (local.get $y))
          (f64.add (f64.div (local.get $y) (f64.const 2)) (f64.convert_i32_s (i32.load (i32.const 0))))))
      (br_if $hot (i32.eqz (local.tee $once (i32.const 1))))))

  ;; Statements on an empty operand stack only, one after another.
  (func (export "statements") (param $a i32) (result i32)
    (local $t i32)
    (local.set $t (i32.load (i32.const 0)))
    (global.set $g (i32.xor (local.get $t) (local.get $a)))
    (drop (call $inc (local.get $a)))
    (call $nothing)
    (i32.store (i32.const 64) (i32.add (global.get $g) (local.get $t)))
    (local.set $t (i32.mul (i32.load (i32.const 64)) (i32.const 7)))
    (if (i32.lt_s (local.get $a) (i32.const 0)) (then (local.set $t (i32.sub (i32.const 0) (local.get $t)))))
    (local.get $t))

  ;; More live values than registers, in a loop of nested expressions.
  (func (export "rounds") (param $n i32) (result i32)
    (local $a i32) (local $b i32) (local $c i32) (local $d i32)
    (local $e i32) (local $f i32) (local $h i32) (local $i i32) (local $w i32)
    (local.set $a (i32.load (i32.const 0)))
    (local.set $b (i32.load (i32.const 4)))
    (local.set $c (i32.load (i32.const 8)))
    (local.set $d (i32.load (i32.const 12)))
    (local.set $e (i32.load (i32.const 16)))
    (local.set $f (i32.load (i32.const 20)))
    (local.set $h (i32.load (i32.const 24)))
    (block $done
      (loop $round
        (br_if $done (i32.ge_s (local.get $i) (local.get $n)))
        (local.set $w (i32.load (i32.shl (i32.and (local.get $i) (i32.const 15)) (i32.const 2))))
        (local.set $h
          (i32.add
            (i32.add (local.get $h) (i32.xor (i32.rotr (local.get $e) (i32.const 6)) (i32.rotr (local.get $e) (i32.const 11))))
            (i32.add
              (i32.xor (i32.and (local.get $e) (local.get $f)) (i32.and (i32.xor (local.get $e) (i32.const -1)) (local.get $a)))
              (i32.add (local.get $w) (local.get $i)))))
        (local.set $d (i32.add (local.get $d) (local.get $h)))
        (local.set $h
          (i32.add (local.get $h)
            (i32.sub
              (i32.xor (i32.rotr (local.get $a) (i32.const 2)) (i32.rotr (local.get $a) (i32.const 13)))
              (i32.or (i32.and (local.get $a) (local.get $b)) (i32.and (local.get $c) (i32.xor (local.get $a) (local.get $b)))))))
        (local.set $f (local.get $e))
        (local.set $e (local.get $d))
        (local.set $d (local.get $c))
        (local.set $c (local.get $b))
        (local.set $b (local.get $a))
        (local.set $a (local.get $h))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br $round)))
    (i32.xor (i32.xor (local.get $a) (local.get $b)) (i32.sub (local.get $c) (i32.add (local.get $d) (local.get $f)))))
)
