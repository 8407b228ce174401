// Montgomery multiplication and squaring with four 64-bit limbs for x86-64,
// written with the add-with-carry intrinsics so that compilers emit plain
// adc/sbb chains (the portable 128-bit-integer form of the same steps in
// field.h compiles to about twice the instructions). Same results as the
// portable code, which the tests check against each other and a model.
// Mod p everything is inline assembly: multiplication and squaring as
// MontMulP and MontSqrP with mul/adc for every x86-64 processor, or as
// MontMulPAdx and MontSqrPAdx with mulx/adcx/adox (in field_adx.h; the
// Isa::kAdx set of field.h); addition, subtraction and the small multiples
// (ModAddP, ModSubP, ModShlP, ModMul3P) for both. Constant time: straight-line code,
// no table, no branch.
#ifndef VEMO_SM2_CURVE_FIELD_X64_H
#define VEMO_SM2_CURVE_FIELD_X64_H

#include "sm2/curve/machine.h"

#if defined(VEMO_SM2_X64)

#  include <x86intrin.h>

#  include <cstdint>
#  include <type_traits>

namespace vemo::sm2::ec::x64 {

#  define VEMO_SM2_INLINE __attribute__((always_inline)) inline

VEMO_SM2_INLINE uint64_t Adc(uint64_t a, uint64_t b, unsigned char& c) {
  unsigned long long r;
  c = _addcarry_u64(c, a, b, &r);
  return r;
}
VEMO_SM2_INLINE uint64_t Sbb(uint64_t a, uint64_t b, unsigned char& c) {
  unsigned long long r;
  c = _subborrow_u64(c, a, b, &r);
  return r;
}
VEMO_SM2_INLINE void Mul(uint64_t a, uint64_t b, uint64_t& lo, uint64_t& hi) {
  __extension__ const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  lo = static_cast<uint64_t>(p);
  hi = static_cast<uint64_t>(p >> 64);
}

// t[i .. i+4] += a * bi, where t[i+4] is still free (0).
VEMO_SM2_INLINE void MulRow(uint64_t (&t)[8], int i, const uint64_t* a, uint64_t bi) {
  uint64_t l0, l1, l2, l3, h0, h1, h2, h3;
  Mul(a[0], bi, l0, h0);
  Mul(a[1], bi, l1, h1);
  Mul(a[2], bi, l2, h2);
  Mul(a[3], bi, l3, h3);
  unsigned char c = 0;
  t[i] = Adc(t[i], l0, c);
  t[i + 1] = Adc(t[i + 1], l1, c);
  t[i + 2] = Adc(t[i + 2], l2, c);
  t[i + 3] = Adc(t[i + 3], l3, c);
  t[i + 4] = c;
  c = 0;
  t[i + 1] = Adc(t[i + 1], h0, c);
  t[i + 2] = Adc(t[i + 2], h1, c);
  t[i + 3] = Adc(t[i + 3], h2, c);
  t[i + 4] = Adc(t[i + 4], h3, c);  // no carry out: the row sum fits
}

// One Montgomery step on t[i .. i+4]: t += q m 2^(64 i) with limb i
// cancelling; *top carries what overflows limb i+4 to the next step. (The
// modulus p takes MontMulP / MontSqrP below, which need no multiplication
// for q p.)
template <typename M>
VEMO_SM2_INLINE void RedcStep(uint64_t (&t)[8], int i, uint64_t m0inv, uint64_t* top) {
  unsigned char c = 0, c2 = 0;
  const uint64_t q = t[i] * m0inv;
  uint64_t l0, l1, l2, l3, h0, h1, h2, h3;
  Mul(q, M::kWords[0], l0, h0);
  Mul(q, M::kWords[1], l1, h1);
  Mul(q, M::kWords[2], l2, h2);
  Mul(q, M::kWords[3], l3, h3);
  t[i] = Adc(t[i], l0, c);  // becomes 0
  t[i + 1] = Adc(t[i + 1], l1, c);
  t[i + 2] = Adc(t[i + 2], l2, c);
  t[i + 3] = Adc(t[i + 3], l3, c);
  t[i + 4] = Adc(t[i + 4], 0, c);
  unsigned char c3 = 0;
  t[i + 1] = Adc(t[i + 1], h0, c3);
  t[i + 2] = Adc(t[i + 2], h1, c3);
  t[i + 3] = Adc(t[i + 3], h2, c3);
  t[i + 4] = Adc(t[i + 4], h3, c3);
  c = static_cast<unsigned char>(c + c3);
  t[i + 4] = Adc(t[i + 4], *top, c2);
  *top = static_cast<uint64_t>(c) + c2;
}

// r = t R^-1 mod m for the 512-bit t, then one conditional subtraction.
template <typename M>
VEMO_SM2_INLINE void Redc(uint64_t (&t)[8], uint64_t m0inv, uint64_t* r) {
  uint64_t top = 0;
  RedcStep<M>(t, 0, m0inv, &top);
  RedcStep<M>(t, 1, m0inv, &top);
  RedcStep<M>(t, 2, m0inv, &top);
  RedcStep<M>(t, 3, m0inv, &top);
  unsigned char b = 0;
  const uint64_t d0 = Sbb(t[4], M::kWords[0], b), d1 = Sbb(t[5], M::kWords[1], b), d2 = Sbb(t[6], M::kWords[2], b),
                 d3 = Sbb(t[7], M::kWords[3], b);
  // Keep t when t < m: the subtraction borrowed and nothing overflowed.
  const uint64_t keep = 0 - (static_cast<uint64_t>(b) & (top ^ 1));
  r[0] = (t[4] & keep) | (d0 & ~keep);
  r[1] = (t[5] & keep) | (d1 & ~keep);
  r[2] = (t[6] & keep) | (d2 & ~keep);
  r[3] = (t[7] & keep) | (d3 & ~keep);
}

// r = a b R^-1 mod m
template <typename M>
inline void MontMul(const uint64_t* a, const uint64_t* b, uint64_t m0inv, uint64_t* r) {
  uint64_t t[8] = {};
  MulRow(t, 0, a, b[0]);
  MulRow(t, 1, a, b[1]);
  MulRow(t, 2, a, b[2]);
  MulRow(t, 3, a, b[3]);
  Redc<M>(t, m0inv, r);
}

// r = a^2 R^-1 mod m: the six cross products once, doubled, plus the four
// squares.
template <typename M>
inline void MontSqr(const uint64_t* a, uint64_t m0inv, uint64_t* r) {
  uint64_t t[8] = {};
  uint64_t l, h;
  unsigned char c = 0;
  Mul(a[0], a[1], t[1], t[2]);
  Mul(a[0], a[2], l, h);
  t[2] = Adc(t[2], l, c);
  t[3] = Adc(h, 0, c);
  c = 0;
  Mul(a[0], a[3], l, h);
  t[3] = Adc(t[3], l, c);
  t[4] = Adc(h, 0, c);
  c = 0;
  Mul(a[1], a[2], l, h);
  t[3] = Adc(t[3], l, c);
  t[4] = Adc(t[4], h, c);
  t[5] = c;
  c = 0;
  Mul(a[1], a[3], l, h);
  t[4] = Adc(t[4], l, c);
  t[5] = Adc(t[5], h, c);
  t[6] = c;
  c = 0;
  Mul(a[2], a[3], l, h);
  t[5] = Adc(t[5], l, c);
  t[6] = Adc(t[6], h, c);
  // doubled
  t[7] = t[6] >> 63;
  t[6] = t[6] << 1 | t[5] >> 63;
  t[5] = t[5] << 1 | t[4] >> 63;
  t[4] = t[4] << 1 | t[3] >> 63;
  t[3] = t[3] << 1 | t[2] >> 63;
  t[2] = t[2] << 1 | t[1] >> 63;
  t[1] = t[1] << 1;
  // plus the squares on the diagonal
  uint64_t s0l, s0h, s1l, s1h, s2l, s2h, s3l, s3h;
  Mul(a[0], a[0], s0l, s0h);
  Mul(a[1], a[1], s1l, s1h);
  Mul(a[2], a[2], s2l, s2h);
  Mul(a[3], a[3], s3l, s3h);
  c = 0;
  t[0] = s0l;
  t[1] = Adc(t[1], s0h, c);
  t[2] = Adc(t[2], s1l, c);
  t[3] = Adc(t[3], s1h, c);
  t[4] = Adc(t[4], s2l, c);
  t[5] = Adc(t[5], s2h, c);
  t[6] = Adc(t[6], s3l, c);
  t[7] = Adc(t[7], s3h, c);
  Redc<M>(t, m0inv, r);
}

// The multiplications read their operands through the pointers in a and b.
// Naming the four limbs they read as memory inputs lets the compiler keep
// everything else in registers. Those inputs need registers for their
// addresses, which GCC finds when it optimises; clang (at -O1) and GCC at -O0
// do not, and there a memory clobber says the same.
#  if defined(__OPTIMIZE__) && !defined(__clang__)
#    define VEMO_SM2_READS_1(a) "m"(*reinterpret_cast<const uint64_t(*)[4]>(a))
#    define VEMO_SM2_READS_2(a, b) VEMO_SM2_READS_1(a), VEMO_SM2_READS_1(b)
#    define VEMO_SM2_READS_CLOBBER "cc"
#    define VEMO_SM2_ASM_INLINE VEMO_SM2_INLINE
// The limbs of one operand of the additions: four memory operands, or at -O0
// one pointer register.
#    define VEMO_SM2_LIMB(v, i) "%[" #    v #    i "]"
#    define VEMO_SM2_LIMB_OPERANDS(v) [v##0] "m"(v[0]), [v##1] "m"(v[1]), [v##2] "m"(v[2]), [v##3] "m"(v[3])
#  else
#    define VEMO_SM2_LIMB(v, i) #    i "*8(%[" #    v "])"
#    define VEMO_SM2_LIMB_OPERANDS(v) [v] "r"(v)
#    define VEMO_SM2_READS_1(a)
#    define VEMO_SM2_READS_2(a, b)
#    define VEMO_SM2_READS_CLOBBER "cc", "memory"
// Forced inline, the multiplications can leave the register allocator
// (GCC at -O0, clang at any level) too few registers for their own.
#    define VEMO_SM2_ASM_INLINE __attribute__((noinline)) inline
#  endif

// The registers of the four multiplications: the product in t0 .. t7, x
// and rax/rdx as scratch, the operand pointers (or a spare) reused as scratch
// once read; the result ends in t0, t1, t2, x.
#  define VEMO_SM2_MONT_OUTPUTS(b_reg)                                                                              \
    [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5), [t6] "=&r"(t6), \
        [t7] "=&r"(t7), [x] "=&r"(x), "=&a"(lo), "=&d"(hi), [a] "+r"(pa), [b] "+r"(b_reg)
#  define VEMO_SM2_MONT_RESULT(r)                                         \
    (void)t3, (void)t4, (void)t5, (void)t6, (void)t7, (void)lo, (void)hi; \
    (r)[0] = t0, (r)[1] = t1, (r)[2] = t2, (r)[3] = x

// ---- Multiplication and squaring mod p in assembly ------------------------
//
// The compilers interleave the multiplications with the additions of a carry
// chain (mul overwrites the flags), keep carries in bytes and spill them:
// the C++ above runs at about half the speed the arithmetic allows. Here the
// product is formed column by column (each column's products summed in a
// three-register accumulator, so the multiplications do not wait for each
// other), all eight limbs in registers, and then reduced in four steps that
// need no multiplication because p = -1 mod 2^64: with q = t_i,
// t + q p 2^(64 i) clears limb i. Written as q p = q 2^256 - q c with
// c = 2^256 - p = 2^224 + 2^96 - 2^64 + 1, the step subtracts
// q c = q + W 2^64 + V 2^192 for W = q (2^32 - 1) and V = q 2^32, both below
// 2^96: limb i of q c is q itself (which clears t_i with no borrow), W fills
// limbs i + 1 and i + 2 and V limbs i + 3 and i + 4, with no overlap. So one
// subtraction chain [wl, wh, vl, vh] over limbs i + 1 .. i + 4 does it, where
// limb i + 4 starts as q (the q 2^256 term). Eight arithmetic operations a
// step, two fewer than adding q p' for p' = (p + 1) / 2^64 as a separate
// chain. The value the registers hold after each step is t plus the partial
// q p sums, which is never negative, so the borrow always ends in limb i + 4.
// Limb i + 4 is held in the register of the limb just cleared, so nothing
// runs into the product's high half until one addition at the end.
// Straight-line code: no branch, no memory index depending on the operands.

// The reduction shared by MontMulP and MontSqrP: the product in t0 .. t7,
// the four steps described above with rax/rdx holding vl, vh and x, a
// holding wl, wh; the result is left in t4 .. t7 with the carry out in t3.
#  define VEMO_SM2_REDC_P_ASM \
    "movq %[t0], %%rax\n"     \
    "shlq $32, %%rax\n"       \
    "movq %[t0], %%rdx\n"     \
    "shrq $32, %%rdx\n"       \
    "movq %%rax, %[x]\n"      \
    "subq %[t0], %[x]\n"      \
    "movq %%rdx, %[a]\n"      \
    "sbbq $0, %[a]\n"         \
    "subq %[x], %[t1]\n"      \
    "sbbq %[a], %[t2]\n"      \
    "sbbq %%rax, %[t3]\n"     \
    "sbbq %%rdx, %[t0]\n"     \
    "movq %[t1], %%rax\n"     \
    "shlq $32, %%rax\n"       \
    "movq %[t1], %%rdx\n"     \
    "shrq $32, %%rdx\n"       \
    "movq %%rax, %[x]\n"      \
    "subq %[t1], %[x]\n"      \
    "movq %%rdx, %[a]\n"      \
    "sbbq $0, %[a]\n"         \
    "subq %[x], %[t2]\n"      \
    "sbbq %[a], %[t3]\n"      \
    "sbbq %%rax, %[t0]\n"     \
    "sbbq %%rdx, %[t1]\n"     \
    "movq %[t2], %%rax\n"     \
    "shlq $32, %%rax\n"       \
    "movq %[t2], %%rdx\n"     \
    "shrq $32, %%rdx\n"       \
    "movq %%rax, %[x]\n"      \
    "subq %[t2], %[x]\n"      \
    "movq %%rdx, %[a]\n"      \
    "sbbq $0, %[a]\n"         \
    "subq %[x], %[t3]\n"      \
    "sbbq %[a], %[t0]\n"      \
    "sbbq %%rax, %[t1]\n"     \
    "sbbq %%rdx, %[t2]\n"     \
    "movq %[t3], %%rax\n"     \
    "shlq $32, %%rax\n"       \
    "movq %[t3], %%rdx\n"     \
    "shrq $32, %%rdx\n"       \
    "movq %%rax, %[x]\n"      \
    "subq %[t3], %[x]\n"      \
    "movq %%rdx, %[a]\n"      \
    "sbbq $0, %[a]\n"         \
    "subq %[x], %[t0]\n"      \
    "sbbq %[a], %[t1]\n"      \
    "sbbq %%rax, %[t2]\n"     \
    "sbbq %%rdx, %[t3]\n"     \
    "addq %[t0], %[t4]\n"     \
    "adcq %[t1], %[t5]\n"     \
    "adcq %[t2], %[t6]\n"     \
    "adcq %[t3], %[t7]\n"     \
    "movl $0, %k[t3]\n"       \
    "adcq $0, %[t3]\n"

// The final subtraction of p from a value below 2p in t4 .. t7 plus the carry
// in t3, kept in t0, t1, t2, x; cmov keeps the value when subtracting p
// borrowed (p's limbs 1 and 3 do not fit an immediate and go through a, b).
#  define VEMO_SM2_FINAL_SUB_P_ASM        \
    "movq %[t4], %[t0]\n"                 \
    "movq %[t5], %[t1]\n"                 \
    "movq %[t6], %[t2]\n"                 \
    "movq %[t7], %[x]\n"                  \
    "movabsq $0xFFFFFFFF00000000, %[a]\n" \
    "movabsq $0xFFFFFFFEFFFFFFFF, %[b]\n" \
    "subq $-1, %[t0]\n"                   \
    "sbbq %[a], %[t1]\n"                  \
    "sbbq $-1, %[t2]\n"                   \
    "sbbq %[b], %[x]\n"                   \
    "sbbq $0, %[t3]\n"                    \
    "cmovcq %[t4], %[t0]\n"               \
    "cmovcq %[t5], %[t1]\n"               \
    "cmovcq %[t6], %[t2]\n"               \
    "cmovcq %[t7], %[x]\n"

// r = a b 2^-256 mod p, for a < 2^256 and b < p (then a b < p 2^256 and the
// reduced value is below 2p).
VEMO_SM2_ASM_INLINE void MontMulP(const uint64_t* a, const uint64_t* b, uint64_t* r) {
  uint64_t t0, t1, t2, t3, t4, t5, t6, t7, x, lo, hi;
  const uint64_t* pa = a;
  const uint64_t* pb = b;
  __asm__("movq 0(%[a]), %%rax\n"
          "mulq 0(%[b])\n"
          "movq %%rax, %[t0]\n"
          "movq %%rdx, %[t1]\n"
          "movq $0, %[t2]\n"
          "movq $0, %[t3]\n"
          "movq 0(%[a]), %%rax\n"
          "mulq 8(%[b])\n"
          "addq %%rax, %[t1]\n"
          "adcq %%rdx, %[t2]\n"
          "adcq $0, %[t3]\n"
          "movq 8(%[a]), %%rax\n"
          "mulq 0(%[b])\n"
          "addq %%rax, %[t1]\n"
          "adcq %%rdx, %[t2]\n"
          "adcq $0, %[t3]\n"
          "movq $0, %[t4]\n"
          "movq 0(%[a]), %%rax\n"
          "mulq 16(%[b])\n"
          "addq %%rax, %[t2]\n"
          "adcq %%rdx, %[t3]\n"
          "adcq $0, %[t4]\n"
          "movq 8(%[a]), %%rax\n"
          "mulq 8(%[b])\n"
          "addq %%rax, %[t2]\n"
          "adcq %%rdx, %[t3]\n"
          "adcq $0, %[t4]\n"
          "movq 16(%[a]), %%rax\n"
          "mulq 0(%[b])\n"
          "addq %%rax, %[t2]\n"
          "adcq %%rdx, %[t3]\n"
          "adcq $0, %[t4]\n"
          "movq $0, %[t5]\n"
          "movq 0(%[a]), %%rax\n"
          "mulq 24(%[b])\n"
          "addq %%rax, %[t3]\n"
          "adcq %%rdx, %[t4]\n"
          "adcq $0, %[t5]\n"
          "movq 8(%[a]), %%rax\n"
          "mulq 16(%[b])\n"
          "addq %%rax, %[t3]\n"
          "adcq %%rdx, %[t4]\n"
          "adcq $0, %[t5]\n"
          "movq 16(%[a]), %%rax\n"
          "mulq 8(%[b])\n"
          "addq %%rax, %[t3]\n"
          "adcq %%rdx, %[t4]\n"
          "adcq $0, %[t5]\n"
          "movq 24(%[a]), %%rax\n"
          "mulq 0(%[b])\n"
          "addq %%rax, %[t3]\n"
          "adcq %%rdx, %[t4]\n"
          "adcq $0, %[t5]\n"
          "movq $0, %[t6]\n"
          "movq 8(%[a]), %%rax\n"
          "mulq 24(%[b])\n"
          "addq %%rax, %[t4]\n"
          "adcq %%rdx, %[t5]\n"
          "adcq $0, %[t6]\n"
          "movq 16(%[a]), %%rax\n"
          "mulq 16(%[b])\n"
          "addq %%rax, %[t4]\n"
          "adcq %%rdx, %[t5]\n"
          "adcq $0, %[t6]\n"
          "movq 24(%[a]), %%rax\n"
          "mulq 8(%[b])\n"
          "addq %%rax, %[t4]\n"
          "adcq %%rdx, %[t5]\n"
          "adcq $0, %[t6]\n"
          "movq $0, %[t7]\n"
          "movq 16(%[a]), %%rax\n"
          "mulq 24(%[b])\n"
          "addq %%rax, %[t5]\n"
          "adcq %%rdx, %[t6]\n"
          "adcq $0, %[t7]\n"
          "movq 24(%[a]), %%rax\n"
          "mulq 16(%[b])\n"
          "addq %%rax, %[t5]\n"
          "adcq %%rdx, %[t6]\n"
          "adcq $0, %[t7]\n"
          "movq 24(%[a]), %%rax\n"
          "mulq 24(%[b])\n"
          "addq %%rax, %[t6]\n"
          "adcq %%rdx, %[t7]\n" VEMO_SM2_REDC_P_ASM VEMO_SM2_FINAL_SUB_P_ASM
          : VEMO_SM2_MONT_OUTPUTS(pb)
          : VEMO_SM2_READS_2(a, b)
          : VEMO_SM2_READS_CLOBBER);
  VEMO_SM2_MONT_RESULT(r);
}

// The squarings' cross products a_i a_j (i < j) in t1 .. t6, doubled into
// t1 .. t7 (t7 holds the carry of the last column, or 0).
#  define VEMO_SM2_DOUBLE_CROSS_ASM \
    "addq %[t1], %[t1]\n"           \
    "adcq %[t2], %[t2]\n"           \
    "adcq %[t3], %[t3]\n"           \
    "adcq %[t4], %[t4]\n"           \
    "adcq %[t5], %[t5]\n"           \
    "adcq %[t6], %[t6]\n"           \
    "adcq $0, %[t7]\n"

// r = a^2 2^-256 mod p, for a < p: the six cross products once, doubled,
// plus the four squares, then the same reduction.
VEMO_SM2_ASM_INLINE void MontSqrP(const uint64_t* a, uint64_t* r) {
  uint64_t t0, t1, t2, t3, t4, t5, t6, t7, x, lo, hi, scratch = 0;
  const uint64_t* pa = a;
  __asm__("movq 0(%[a]), %%rax\n"
          "mulq 8(%[a])\n"
          "movq %%rax, %[t1]\n"
          "movq %%rdx, %[t2]\n"
          "movq $0, %[t3]\n"
          "movq $0, %[t4]\n"
          "movq 0(%[a]), %%rax\n"
          "mulq 16(%[a])\n"
          "addq %%rax, %[t2]\n"
          "adcq %%rdx, %[t3]\n"
          "adcq $0, %[t4]\n"
          "movq $0, %[t5]\n"
          "movq 0(%[a]), %%rax\n"
          "mulq 24(%[a])\n"
          "addq %%rax, %[t3]\n"
          "adcq %%rdx, %[t4]\n"
          "adcq $0, %[t5]\n"
          "movq 8(%[a]), %%rax\n"
          "mulq 16(%[a])\n"
          "addq %%rax, %[t3]\n"
          "adcq %%rdx, %[t4]\n"
          "adcq $0, %[t5]\n"
          "movq $0, %[t6]\n"
          "movq 8(%[a]), %%rax\n"
          "mulq 24(%[a])\n"
          "addq %%rax, %[t4]\n"
          "adcq %%rdx, %[t5]\n"
          "adcq $0, %[t6]\n"
          "movq $0, %[t7]\n"
          "movq 16(%[a]), %%rax\n"
          "mulq 24(%[a])\n"
          "addq %%rax, %[t5]\n"
          "adcq %%rdx, %[t6]\n"
          "adcq $0, %[t7]\n" VEMO_SM2_DOUBLE_CROSS_ASM "movq 0(%[a]), %%rax\n"
          "mulq %%rax\n"
          "movq %%rax, %[t0]\n"
          "movq %%rdx, %[x]\n"
          "movq 8(%[a]), %%rax\n"
          "mulq %%rax\n"
          "addq %[x], %[t1]\n"
          "adcq %%rax, %[t2]\n"
          "adcq %%rdx, %[t3]\n"
          "movq $0, %[x]\n"
          "adcq $0, %[x]\n"
          // The carry x from the limbs below is added to the square itself
          // (whose high word is at most 2^64 - 2, so this cannot overflow),
          // and the square then goes into t4, t5 as one carry chain: added
          // to t4 on its own, x would leave a carry that belongs in t5.
          "movq 16(%[a]), %%rax\n"
          "mulq %%rax\n"
          "addq %[x], %%rax\n"
          "adcq $0, %%rdx\n"
          "addq %%rax, %[t4]\n"
          "adcq %%rdx, %[t5]\n"
          "movq $0, %[x]\n"
          "adcq $0, %[x]\n"
          "movq 24(%[a]), %%rax\n"
          "mulq %%rax\n"
          "addq %[x], %%rax\n"
          "adcq $0, %%rdx\n"
          "addq %%rax, %[t6]\n"
          "adcq %%rdx, %[t7]\n" VEMO_SM2_REDC_P_ASM VEMO_SM2_FINAL_SUB_P_ASM
          : VEMO_SM2_MONT_OUTPUTS(scratch)
          : VEMO_SM2_READS_1(a)
          : VEMO_SM2_READS_CLOBBER);
  (void)scratch;
  VEMO_SM2_MONT_RESULT(r);
}

// The mulx/adcx/adox forms of the two, with the same reduction.
#  include "sm2/curve/field_adx.h"

// r = a + b mod p and r = a - b mod p, for a, b < p, in assembly so that the
// carry stays in the flags (the intrinsics above go through setc and back
// when the compiler schedules them apart). Constant time: cmov and masks.
VEMO_SM2_INLINE void ModAddP(const uint64_t* a, const uint64_t* b, uint64_t* r) {
  uint64_t s0 = a[0], s1 = a[1], s2 = a[2], s3 = a[3], d0, d1, d2, d3, c, k1, k3;
  __asm__("movabsq $0xFFFFFFFF00000000, %[k1]\n"
          "movabsq $0xFFFFFFFEFFFFFFFF, %[k3]\n"
          "xorl %k[c], %k[c]\n"
          "addq " VEMO_SM2_LIMB(b, 0) ", %[s0]\n"
                                      "adcq " VEMO_SM2_LIMB(b, 1) ", %[s1]\n"
                                                                  "adcq " VEMO_SM2_LIMB(
                                                                      b, 2) ", %[s2]\n"
                                                                            "adcq " VEMO_SM2_LIMB(
                                                                                b, 3) ", %[s3]\n"
                                                                                      "adcq $0, %[c]\n"
                                                                                      "movq %[s0], %[d0]\n"
                                                                                      "movq %[s1], %[d1]\n"
                                                                                      "movq %[s2], %[d2]\n"
                                                                                      "movq %[s3], %[d3]\n"
                                                                                      "subq $-1, %[d0]\n"
                                                                                      "sbbq %[k1], %[d1]\n"
                                                                                      "sbbq $-1, %[d2]\n"
                                                                                      "sbbq %[k3], %[d3]\n"
                                                                                      "sbbq $0, %[c]\n"
                                                                                      "cmovcq %[s0], %[d0]\n"
                                                                                      "cmovcq %[s1], %[d1]\n"
                                                                                      "cmovcq %[s2], %[d2]\n"
                                                                                      "cmovcq %[s3], %[d3]\n"
          : [s0] "+&r"(s0), [s1] "+&r"(s1), [s2] "+&r"(s2), [s3] "+&r"(s3), [d0] "=&r"(d0), [d1] "=&r"(d1),
            [d2] "=&r"(d2), [d3] "=&r"(d3), [c] "=&r"(c), [k1] "=&r"(k1), [k3] "=&r"(k3)
          : VEMO_SM2_LIMB_OPERANDS(b)
          : VEMO_SM2_READS_CLOBBER);
  (void)c, (void)k1, (void)k3;
  r[0] = d0, r[1] = d1, r[2] = d2, r[3] = d3;
}

VEMO_SM2_INLINE void ModSubP(const uint64_t* a, const uint64_t* b, uint64_t* r) {
  uint64_t d0 = a[0], d1 = a[1], d2 = a[2], d3 = a[3], m, k1, k3;
  __asm__("subq %[b0], %[d0]\n"
          "sbbq %[b1], %[d1]\n"
          "sbbq %[b2], %[d2]\n"
          "sbbq %[b3], %[d3]\n"
          "sbbq %[m], %[m]\n"  // all ones when a < b
          "movq %[m], %[k1]\n"
          "shlq $32, %[k1]\n"  // p's limb 1 under the mask
          "movq %[m], %[k3]\n"
          "btrq $32, %[k3]\n"  // p's limb 3 under the mask
          "addq %[m], %[d0]\n"
          "adcq %[k1], %[d1]\n"
          "adcq %[m], %[d2]\n"
          "adcq %[k3], %[d3]\n"
          : [d0] "+&r"(d0), [d1] "+&r"(d1), [d2] "+&r"(d2), [d3] "+&r"(d3), [m] "=&r"(m), [k1] "=&r"(k1), [k3] "=&r"(k3)
          : [b0] "m"(b[0]), [b1] "m"(b[1]), [b2] "m"(b[2]), [b3] "m"(b[3])
          : "cc");
  (void)m, (void)k1, (void)k3;
  r[0] = d0, r[1] = d1, r[2] = d2, r[3] = d3;
}

// r = a / 2 mod p, for a < p: p is added under the mask of a's low bit (p's
// limbs 0 and 2 are the mask itself), and the 257-bit sum is rotated right
// through the carry.
VEMO_SM2_INLINE void ModHalfP(const uint64_t* a, uint64_t* r) {
  uint64_t d0 = a[0], d1 = a[1], d2 = a[2], d3 = a[3], m, k1, k3;
  __asm__("movl %k[d0], %k[m]\n"
          "andl $1, %k[m]\n"
          "negq %[m]\n"
          "movq %[m], %[k1]\n"
          "shlq $32, %[k1]\n"
          "movq %[m], %[k3]\n"
          "btrq $32, %[k3]\n"
          "addq %[m], %[d0]\n"
          "adcq %[k1], %[d1]\n"
          "adcq %[m], %[d2]\n"
          "adcq %[k3], %[d3]\n"
          "rcrq $1, %[d3]\n"
          "rcrq $1, %[d2]\n"
          "rcrq $1, %[d1]\n"
          "rcrq $1, %[d0]\n"
          : [d0] "+&r"(d0), [d1] "+&r"(d1), [d2] "+&r"(d2), [d3] "+&r"(d3), [m] "=&r"(m), [k1] "=&r"(k1), [k3] "=&r"(k3)
          :
          : "cc");
  (void)m, (void)k1, (void)k3;
  r[0] = d0, r[1] = d1, r[2] = d2, r[3] = d3;
}

// r = 2^s a mod p for s = 1 .. 3, and r = 3a mod p, for a < p: the shifted
// value's top bits t (at most 2^s - 1) are folded in as t (2^256 - p) =
// t (2^224 + 2^96 - 2^64 + 1), which leaves a value below 2p, and one
// conditional subtraction ends it. Fewer carry steps than the repeated
// additions (the point doubling multiplies by 3, 4 and 8).
#  define VEMO_SM2_FOLD_TOP_P_ASM          \
    "movq %[top], %[k3]\n"                 \
    "shlq $32, %[k3]\n"                    \
    "movq %[k3], %[k1]\n"                  \
    "subq %[top], %[k1]\n"                 \
    "addq %[top], %[v0]\n"                 \
    "adcq %[k1], %[v1]\n"                  \
    "adcq $0, %[v2]\n"                     \
    "adcq %[k3], %[v3]\n"                  \
    "movl $0, %k[top]\n"                   \
    "adcq $0, %[top]\n"                    \
    "movq %[v0], %[d0]\n"                  \
    "movq %[v1], %[d1]\n"                  \
    "movq %[v2], %[d2]\n"                  \
    "movq %[v3], %[d3]\n"                  \
    "movabsq $0xFFFFFFFF00000000, %[k1]\n" \
    "movabsq $0xFFFFFFFEFFFFFFFF, %[k3]\n" \
    "subq $-1, %[d0]\n"                    \
    "sbbq %[k1], %[d1]\n"                  \
    "sbbq $-1, %[d2]\n"                    \
    "sbbq %[k3], %[d3]\n"                  \
    "sbbq $0, %[top]\n"                    \
    "cmovcq %[v0], %[d0]\n"                \
    "cmovcq %[v1], %[d1]\n"                \
    "cmovcq %[v2], %[d2]\n"                \
    "cmovcq %[v3], %[d3]\n"

template <int S>
VEMO_SM2_INLINE void ModShlP(const uint64_t* a, uint64_t* r) {
  static_assert(S >= 1 && S <= 3, "the fold takes at most three top bits");
  uint64_t v0 = a[0], v1 = a[1], v2 = a[2], v3 = a[3], top, k1, k3, d0, d1, d2, d3;
  __asm__("movq %[v3], %[top]\n"
          "shrq %[rs], %[top]\n"
          "shldq %[s], %[v2], %[v3]\n"
          "shldq %[s], %[v1], %[v2]\n"
          "shldq %[s], %[v0], %[v1]\n"
          "shlq %[s], %[v0]\n" VEMO_SM2_FOLD_TOP_P_ASM
          : [v0] "+&r"(v0), [v1] "+&r"(v1), [v2] "+&r"(v2), [v3] "+&r"(v3), [top] "=&r"(top), [k1] "=&r"(k1),
            [k3] "=&r"(k3), [d0] "=&r"(d0), [d1] "=&r"(d1), [d2] "=&r"(d2), [d3] "=&r"(d3)
          : [s] "i"(S), [rs] "i"(64 - S)
          : "cc");
  (void)top, (void)k1, (void)k3;
  r[0] = d0, r[1] = d1, r[2] = d2, r[3] = d3;
}

VEMO_SM2_INLINE void ModMul3P(const uint64_t* a, uint64_t* r) {
  uint64_t v0 = a[0], v1 = a[1], v2 = a[2], v3 = a[3], top, k1, k3, d0, d1, d2, d3;
  __asm__("movq %[v3], %[top]\n"
          "shrq $63, %[top]\n"
          "shldq $1, %[v2], %[v3]\n"
          "shldq $1, %[v1], %[v2]\n"
          "shldq $1, %[v0], %[v1]\n"
          "shlq $1, %[v0]\n"
          "addq " VEMO_SM2_LIMB(a, 0) ", %[v0]\n"
                                      "adcq " VEMO_SM2_LIMB(
                                          a, 1) ", %[v1]\n"
                                                "adcq " VEMO_SM2_LIMB(
                                                    a, 2) ", %[v2]\n"
                                                          "adcq " VEMO_SM2_LIMB(
                                                              a, 3) ", %[v3]\n"
                                                                    "adcq $0, %[top]\n" VEMO_SM2_FOLD_TOP_P_ASM
          : [v0] "+&r"(v0), [v1] "+&r"(v1), [v2] "+&r"(v2), [v3] "+&r"(v3), [top] "=&r"(top), [k1] "=&r"(k1),
            [k3] "=&r"(k3), [d0] "=&r"(d0), [d1] "=&r"(d1), [d2] "=&r"(d2), [d3] "=&r"(d3)
          : VEMO_SM2_LIMB_OPERANDS(a)
          : VEMO_SM2_READS_CLOBBER);
  (void)top, (void)k1, (void)k3;
  r[0] = d0, r[1] = d1, r[2] = d2, r[3] = d3;
}

// r = a + b mod m, for a, b < m.
template <typename M>
VEMO_SM2_INLINE void ModAdd(const uint64_t* a, const uint64_t* b, uint64_t* r) {
  unsigned char c = 0, bw = 0;
  const uint64_t s0 = Adc(a[0], b[0], c), s1 = Adc(a[1], b[1], c), s2 = Adc(a[2], b[2], c), s3 = Adc(a[3], b[3], c);
  const uint64_t d0 = Sbb(s0, M::kWords[0], bw), d1 = Sbb(s1, M::kWords[1], bw), d2 = Sbb(s2, M::kWords[2], bw),
                 d3 = Sbb(s3, M::kWords[3], bw);
  // Keep the sum when it is below m: no carry out, and s - m borrowed.
  const uint64_t keep = 0 - (static_cast<uint64_t>(bw) & (static_cast<uint64_t>(c) ^ 1));
  r[0] = (s0 & keep) | (d0 & ~keep);
  r[1] = (s1 & keep) | (d1 & ~keep);
  r[2] = (s2 & keep) | (d2 & ~keep);
  r[3] = (s3 & keep) | (d3 & ~keep);
}

// r = a - b mod m, for a, b < m: m is added back when the difference borrowed.
template <typename M>
VEMO_SM2_INLINE void ModSub(const uint64_t* a, const uint64_t* b, uint64_t* r) {
  unsigned char bw = 0, c = 0;
  const uint64_t d0 = Sbb(a[0], b[0], bw), d1 = Sbb(a[1], b[1], bw), d2 = Sbb(a[2], b[2], bw), d3 = Sbb(a[3], b[3], bw);
  const uint64_t mask = 0 - static_cast<uint64_t>(bw);
  r[0] = Adc(d0, M::kWords[0] & mask, c);
  r[1] = Adc(d1, M::kWords[1] & mask, c);
  r[2] = Adc(d2, M::kWords[2] & mask, c);
  r[3] = Adc(d3, M::kWords[3] & mask, c);
}

#  undef VEMO_SM2_REDC_P_ASM
#  undef VEMO_SM2_READS_1
#  undef VEMO_SM2_READS_2
#  undef VEMO_SM2_READS_CLOBBER
#  undef VEMO_SM2_LIMB
#  undef VEMO_SM2_ASM_INLINE
#  undef VEMO_SM2_MONT_OUTPUTS
#  undef VEMO_SM2_MONT_RESULT
#  undef VEMO_SM2_LIMB_OPERANDS
#  undef VEMO_SM2_FOLD_TOP_P_ASM
#  undef VEMO_SM2_FINAL_SUB_P_ASM
#  undef VEMO_SM2_DOUBLE_CROSS_ASM
#  undef VEMO_SM2_INLINE

}  // namespace vemo::sm2::ec::x64

#endif  // x86-64
#endif  // VEMO_SM2_CURVE_FIELD_X64_H
