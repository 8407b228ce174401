// Scalar multiplication on the SM2 curve and the scalar arithmetic mod n, on
// 32-byte big-endian values, for one limb width. sm2_curve.cpp instantiates it
// with the library's limb width; the tests instantiate both.
//
// Secret scalars (MulBase, MulPoint, the Scalar* functions) are handled in
// constant time: windows are recoded without branches, table entries are
// picked by reading every entry under a mask, and the exceptional cases of
// the addition formulas are either ruled out by the argument given where the
// plain formula is used or handled by the constant-time complete variant.
// MulBaseAddVartime takes public scalars only and branches freely.
#ifndef VEMO_GM_SM2_SCALAR_MULT_H
#define VEMO_GM_SM2_SCALAR_MULT_H

#include <cstdint>
#include <cstring>

#include "frame/ossl_ptr.h"
#include "gm/sm2_base_table.h"
#include "gm/sm2_field.h"
#include "gm/sm2_point.h"

namespace vemo::sm2::ec {

// Signed windows of 5 bits (Booth recoding): a scalar k < 2^256 is written
// k = sum_{i=0}^{51} d_i 32^i with d_i in [-16, 16]. Window i reads the six
// bits 5i-1 .. 5i+4 of k (bit -1 is 0) from a little-endian copy padded with
// two zero bytes.
constexpr int kWindowBits = 5;
constexpr int kWindows = 52;  // ceil(257 / 5): the top digit may carry
static_assert(kWindows == kBaseTableWindows && kWindowBits == kBaseTableWindowBits,
              "the base table was generated for another window layout");
constexpr int kWindowEntries = 1 << (kWindowBits - 1);  // |d| = 1 .. 16

struct Digit {
  uint32_t magnitude;  // |d_i|, 0 .. 16
  uint32_t negative;   // 1 when d_i < 0
};

// d_i of the little-endian scalar bytes k[0..33], without branches.
constexpr Digit BoothDigit(const uint8_t* k, int window) {
  const int pos = kWindowBits * window - 1;
  uint32_t w = 0;
  if (pos < 0) {  // public: only window 0
    w = static_cast<uint32_t>(k[0] << 1) & 0x3F;
  } else {
    const uint32_t two = static_cast<uint32_t>(k[pos / 8]) | static_cast<uint32_t>(k[pos / 8 + 1]) << 8;
    w = (two >> (pos % 8)) & 0x3F;
  }
  // With w = b5 b4 b3 b2 b1 b0 (b0 the bit below the window),
  // d = -16 b5 + 8 b4 + 4 b3 + 2 b2 + b1 + b0 = (w >> 1) + (w & 1) - 32 b5.
  // For b5 = 1 the magnitude equals ((63 - w) >> 1) + ((63 - w) & 1).
  const uint32_t neg_mask = 0 - (w >> 5);
  uint32_t d = ((63 - w) & neg_mask) | (w & ~neg_mask);
  d = (d >> 1) + (d & 1);
  return Digit{d, w >> 5};
}

template <typename Limb, Isa I = Isa::kBase>
struct Curve {
  using F = Fp<Limb, I>;
  using N = Fn<Limb, I>;
  using P = Point<Limb, I>;
  using U = U256<Limb>;
  using A = Affine<Limb>;
  using J = Jacobian<Limb>;

  // ---- Table lookups ------------------------------------------------------------

  // The entry |d| of window i of the base table, read by scanning all its
  // entries; (0, 0) for d = 0. Entry j of window i is (j + 1) 32^i G.
  static A LookupBase(int window, uint32_t magnitude) {
    uint64_t acc[8] = {};
    for (uint32_t j = 0; j < kWindowEntries; ++j) {
      const uint64_t mask = CtIsZeroLimb<uint64_t>(static_cast<uint64_t>(magnitude ^ (j + 1)));
      const uint64_t* e = kBaseTable[window][j];
      for (int w = 0; w < 8; ++w) acc[w] |= e[w] & mask;
    }
    A r{};
    r.x = FromWords64<Limb>(acc);
    r.y = FromWords64<Limb>(acc + 4);
    OPENSSL_cleanse(acc, sizeof(acc));
    return r;
  }

  // Entry |d| of a table of P, 2P .. 16P, scanning all of them; all zeros
  // (infinity) for d = 0.
  static J LookupJacobian(const J (&table)[kWindowEntries], uint32_t magnitude) {
    J r{};
    for (uint32_t j = 0; j < kWindowEntries; ++j) {
      const Limb mask = CtIsZeroLimb<Limb>(static_cast<Limb>(magnitude ^ (j + 1)));
      for (size_t w = 0; w < U::kLimbs; ++w) {
        r.X.v[w] |= table[j].X.v[w] & mask;
        r.Y.v[w] |= table[j].Y.v[w] & mask;
        r.Z.v[w] |= table[j].Z.v[w] & mask;
      }
    }
    return r;
  }

  // The scalar reduced mod n, as 34 little-endian bytes for BoothDigit.
  static void ScalarWindows(const uint8_t k[32], U* reduced, uint8_t le[34]) {
    *reduced = N::ReduceOnce(FromBytes<Limb>(k));
    uint8_t be[32];
    ToBytes(*reduced, be);
    for (int i = 0; i < 32; ++i) le[i] = be[31 - i];
    le[32] = le[33] = 0;
    OPENSSL_cleanse(be, sizeof(be));
  }

  static void WriteAffine(const A& a, uint8_t x[32], uint8_t y[32]) {
    ToBytes(F::FromMont(a.x), x);
    ToBytes(F::FromMont(a.y), y);
  }

  // ---- k*G for secret k ---------------------------------------------------------

  // Fixed-base comb: k G = sum_i d_i (32^i G), one mixed addition per window
  // and no doubling. The accumulator after windows 0 .. i-1 is S G with
  // |S| < 32^i, and window i adds D G with D = d_i 32^i, |D| >= 32^i > |S|.
  // While |S| + |D| < 17 * 32^i < n (i <= 50) the two can be neither equal
  // nor opposite, so the plain formula is right apart from S = 0 (infinity),
  // which a select handles; the last window uses the complete addition.
  static constexpr int kFirstCompleteWindow = (255 - kWindowBits) / kWindowBits + 1;

  static bool MulBase(const uint8_t k[32], uint8_t x[32], uint8_t y[32]) {
    struct Scratch {
      U k;
      uint8_t le[34];
      J acc, sum;
      A q, out;
    };
    Wiped<Scratch> wiped;
    Scratch& s = wiped.get();
    ScalarWindows(k, &s.k, s.le);
    s.acc = P::Infinity();
    for (int i = 0; i < kWindows; ++i) {
      const Digit d = BoothDigit(s.le, i);
      s.q = LookupBase(i, d.magnitude);
      s.q.y = F::CondNeg(CtMaskFromBit<Limb>(d.negative), s.q.y);
      const Limb zero = CtIsZeroLimb<Limb>(d.magnitude);
      if (i < kFirstCompleteWindow) {
        Limb h_zero = 0, r_zero = 0;
        s.sum = P::MixedAdd(s.acc, s.q, &h_zero, &r_zero);
        s.sum = P::Select(P::IsInfinity(s.acc), P::FromAffine(s.q), s.sum);
        s.acc = P::Select(zero, s.acc, s.sum);
      } else {
        s.acc = P::MixedAddComplete(s.acc, s.q, zero);
      }
    }
    const Limb infinity = P::IsInfinity(s.acc);
    s.out = P::ToAffine(s.acc);  // (0, 0) at infinity
    WriteAffine(s.out, x, y);
    return (infinity & 1) == 0;
  }

  // ---- k*P for secret k and a valid public point P --------------------------------

  // Fixed window from the top: acc = 32 acc + d_i P with a table of P .. 16P.
  // After the doublings at window i, acc = T P with T = 32 * (the digits above
  // i), 0 <= T <= 2^(256-5i) + 32. For i >= 1, T + 16 < n, so T P = +-d_i P
  // only when T = d_i = 0, which the selects cover; only the last addition
  // (i = 0, where T + d_0 = k) can meet P + P and uses the complete addition.
  static bool MulPoint(const uint8_t k[32], const uint8_t px[32], const uint8_t py[32], uint8_t x[32], uint8_t y[32]) {
    struct Scratch {
      U k;
      uint8_t le[34];
      J table[kWindowEntries];
      J acc, q, sum;
      A out;
    };
    Wiped<Scratch> wiped;
    Scratch& s = wiped.get();
    ScalarWindows(k, &s.k, s.le);
    const A base{F::ToMont(FromBytes<Limb>(px)), F::ToMont(FromBytes<Limb>(py))};
    // table[j] = (j + 1) P; P has order n, so jP + P (2 <= j <= 15) has no
    // exceptional case.
    s.table[0] = P::FromAffine(base);
    s.table[1] = P::Double(s.table[0]);
    for (int j = 2; j < kWindowEntries; ++j) {
      Limb h_zero = 0, r_zero = 0;
      s.table[j] = P::MixedAdd(s.table[j - 1], base, &h_zero, &r_zero);
    }
    Digit d = BoothDigit(s.le, kWindows - 1);
    s.acc = LookupJacobian(s.table, d.magnitude);
    s.acc.Y = F::CondNeg(CtMaskFromBit<Limb>(d.negative), s.acc.Y);
    for (int i = kWindows - 2; i >= 0; --i) {
      for (int j = 0; j < kWindowBits; ++j) s.acc = P::Double(s.acc);
      d = BoothDigit(s.le, i);
      s.q = LookupJacobian(s.table, d.magnitude);
      s.q.Y = F::CondNeg(CtMaskFromBit<Limb>(d.negative), s.q.Y);
      const Limb zero = CtIsZeroLimb<Limb>(d.magnitude);
      if (i > 0) {
        Limb h_zero = 0, r_zero = 0;
        s.sum = P::Add(s.acc, s.q, &h_zero, &r_zero);
        s.sum = P::Select(P::IsInfinity(s.acc), s.q, s.sum);
      } else {
        s.sum = P::AddComplete(s.acc, s.q);
      }
      s.acc = P::Select(zero, s.acc, s.sum);
    }
    d = Digit{};
    const Limb infinity = P::IsInfinity(s.acc);
    s.out = P::ToAffine(s.acc);
    WriteAffine(s.out, x, y);
    return (infinity & 1) == 0;
  }

  // ---- s*G + t*P for public s, t (verification) --------------------------------------

  // Width-5 non-adjacent form of a public scalar < 2^256: digits in
  // {0, +-1, +-3, .. +-15}, at most one non-zero digit in any 5 in a row.
  static int Wnaf(const U& scalar, int8_t naf[257]) {
    uint32_t w[9] = {};
    uint8_t be[32];
    ToBytes(scalar, be);
    for (int i = 0; i < 8; ++i)
      w[i] = static_cast<uint32_t>(be[31 - 4 * i]) | static_cast<uint32_t>(be[30 - 4 * i]) << 8 |
             static_cast<uint32_t>(be[29 - 4 * i]) << 16 | static_cast<uint32_t>(be[28 - 4 * i]) << 24;
    std::memset(naf, 0, 257);
    int len = 0;
    auto nonzero = [&w] {
      uint32_t acc = 0;
      for (uint32_t v : w) acc |= v;
      return acc != 0;
    };
    while (nonzero()) {
      if (w[0] & 1) {
        int digit = static_cast<int>(w[0] & 31);
        if (digit >= 16) digit -= 32;
        naf[len] = static_cast<int8_t>(digit);
        // w -= digit
        uint64_t carry = 0;
        if (digit > 0) {
          uint64_t borrow = static_cast<uint64_t>(digit);
          for (uint32_t& v : w) {
            const uint64_t t = static_cast<uint64_t>(v) - borrow;
            v = static_cast<uint32_t>(t);
            borrow = (t >> 32) & 1;
          }
        } else {
          carry = static_cast<uint64_t>(-digit);
          for (uint32_t& v : w) {
            const uint64_t t = static_cast<uint64_t>(v) + carry;
            v = static_cast<uint32_t>(t);
            carry = t >> 32;
          }
        }
      }
      for (int i = 0; i < 8; ++i) w[i] = w[i] >> 1 | w[i + 1] << 31;
      w[8] >>= 1;
      ++len;
    }
    return len;
  }

  // x of s G + t P: s G over the base table (one mixed addition per non-zero
  // window), t P by width-5 NAF over P, 3P .. 15P, then one addition.
  static bool MulBaseAddVartime(const uint8_t s[32], const uint8_t t[32], const uint8_t px[32], const uint8_t py[32],
                                uint8_t x[32]) {
    U sr{};
    uint8_t le[34];
    ScalarWindows(s, &sr, le);
    J sum_g = P::Infinity();
    for (int i = 0; i < kWindows; ++i) {
      const Digit d = BoothDigit(le, i);
      if (d.magnitude == 0) continue;
      const uint64_t* e = kBaseTable[i][d.magnitude - 1];
      A q{FromWords64<Limb>(e), FromWords64<Limb>(e + 4)};
      if (d.negative) q.y = F::Neg(q.y);
      sum_g = P::MixedAddVartime(sum_g, q);
    }

    const U tr = N::ReduceOnce(FromBytes<Limb>(t));
    int8_t naf[257];
    const int len = Wnaf(tr, naf);
    const A base{F::ToMont(FromBytes<Limb>(px)), F::ToMont(FromBytes<Limb>(py))};
    J odd[8];  // odd[j] = (2j + 1) P
    odd[0] = P::FromAffine(base);
    const J twice = P::Double(odd[0]);
    for (int j = 1; j < 8; ++j) odd[j] = P::AddVartime(odd[j - 1], twice);
    J sum_p = P::Infinity();
    for (int i = len - 1; i >= 0; --i) {
      sum_p = P::Double(sum_p);
      const int digit = naf[i];
      if (digit > 0) sum_p = P::AddVartime(sum_p, odd[(digit - 1) / 2]);
      if (digit < 0) sum_p = P::AddVartime(sum_p, P::Negate(odd[(-digit - 1) / 2]));
    }

    const J total = P::AddVartime(sum_g, sum_p);
    if (P::IsInfinity(total)) {
      std::memset(x, 0, 32);
      return false;
    }
    const U zinv = F::Inv(total.Z);
    ToBytes(F::FromMont(F::Mul(total.X, F::Sqr(zinv))), x);
    return true;
  }

  // ---- Public checks -----------------------------------------------------------------

  // x < p, y < p and y^2 = x^3 - 3x + b.
  static bool IsValidPoint(const uint8_t x[32], const uint8_t y[32]) {
    const U ux = FromBytes<Limb>(x), uy = FromBytes<Limb>(y);
    if (!(F::CtLessThanM(ux) & F::CtLessThanM(uy) & 1)) return false;
    const A a{F::ToMont(ux), F::ToMont(uy)};
    return (P::IsOnCurve(a) & 1) != 0;
  }

  // ---- Scalars mod n ----------------------------------------------------------------

  struct ScalarScratch {
    U a, b, r;
  };

  static void ScalarReduce(const uint8_t a[32], uint8_t out[32]) {
    Wiped<ScalarScratch> w;
    w.get().r = N::ReduceOnce(FromBytes<Limb>(a));
    ToBytes(w.get().r, out);
  }

  // out = a + b mod n
  static void ScalarAdd(const uint8_t a[32], const uint8_t b[32], uint8_t out[32]) {
    Wiped<ScalarScratch> w;
    ScalarScratch& s = w.get();
    s.a = N::ReduceOnce(FromBytes<Limb>(a));
    s.b = N::ReduceOnce(FromBytes<Limb>(b));
    s.r = N::Add(s.a, s.b);
    ToBytes(s.r, out);
  }

  // out = a - b mod n
  static void ScalarSub(const uint8_t a[32], const uint8_t b[32], uint8_t out[32]) {
    Wiped<ScalarScratch> w;
    ScalarScratch& s = w.get();
    s.a = N::ReduceOnce(FromBytes<Limb>(a));
    s.b = N::ReduceOnce(FromBytes<Limb>(b));
    s.r = N::Sub(s.a, s.b);
    ToBytes(s.r, out);
  }

  // out = a b mod n: Mont(a R, b) = a R b R^-1 = a b.
  static void ScalarMul(const uint8_t a[32], const uint8_t b[32], uint8_t out[32]) {
    Wiped<ScalarScratch> w;
    ScalarScratch& s = w.get();
    s.a = N::ToMont(FromBytes<Limb>(a));
    s.b = N::ReduceOnce(FromBytes<Limb>(b));
    s.r = N::Mul(s.a, s.b);
    ToBytes(s.r, out);
  }

  // out = a^-1 mod n = a^(n-2), 0 for a = 0 mod n.
  static void ScalarInv(const uint8_t a[32], uint8_t out[32]) {
    Wiped<ScalarScratch> w;
    ScalarScratch& s = w.get();
    s.a = N::ToMont(FromBytes<Limb>(a));
    s.r = N::FromMont(N::Inv(s.a));
    ToBytes(s.r, out);
  }

  static bool ScalarIsZero(const uint8_t a[32]) {
    Wiped<ScalarScratch> w;
    w.get().a = N::ReduceOnce(FromBytes<Limb>(a));
    return (CtIsZero(w.get().a) & 1) != 0;
  }

  // 1 <= a <= n - 2, on a as given (not reduced): a != 0 and a < n - 1.
  static bool ScalarInSignRange(const uint8_t a[32]) {
    Wiped<ScalarScratch> w;
    ScalarScratch& s = w.get();
    s.a = FromBytes<Limb>(a);
    U n_minus_1 = N::kM;
    n_minus_1.v[0] -= 1;  // n is odd
    const Limb below = CtMaskFromBit(SubBorrow(s.b, s.a, n_minus_1));
    return (below & ~CtIsZero(s.a) & 1) != 0;
  }
};

}  // namespace vemo::sm2::ec

#endif  // VEMO_GM_SM2_SCALAR_MULT_H
