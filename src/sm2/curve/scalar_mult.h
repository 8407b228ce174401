// Scalar multiplication on the SM2 curve and the scalar arithmetic mod n, on
// 32-byte big-endian values, for one limb width. curve.cpp instantiates it
// with the library's limb width; the tests instantiate both.
//
// Secret scalars (MulBase, MulPoint, the Scalar* functions) are handled in
// constant time: windows are recoded without branches, table entries are
// picked by reading every entry under a mask, and the exceptional cases of
// the addition formulas are either ruled out by the argument given where the
// plain formula is used or handled by the constant-time complete variant.
// MulBaseAddVartime takes public scalars only and branches freely.
#ifndef VEMO_SM2_CURVE_SCALAR_MULT_H
#define VEMO_SM2_CURVE_SCALAR_MULT_H

#include <cstdint>
#include <cstring>
#include <utility>

#include "frame/wipe.h"
#include "sm2/curve/base_table.h"
#include "sm2/curve/field.h"
#include "sm2/curve/inverse_vartime.h"
#include "sm2/curve/point.h"
#include "sm2/curve/table_select.h"

namespace vemo::sm2::ec {

// Signed windows of 5 bits (Booth recoding, for k G; k P takes odd digits,
// OddDigit below): a scalar k < 2^256 is written
// k = sum_{i=0}^{51} d_i 32^i with d_i in [-16, 16]. Window i reads the six
// bits 5i-1 .. 5i+4 of k (bit -1 is 0) from a little-endian copy padded with
// two zero bytes.
constexpr int kWindowBits = 5;
constexpr int kWindows = 52;  // ceil(257 / 5): the top digit may carry
static_assert(kWindows == kBaseTableWindows && kWindowBits == kBaseTableWindowBits,
              "the base table was generated for another window layout");
constexpr int kWindowEntries = 1 << (kWindowBits - 1);  // k G's |d| = 1 .. 16, k P's 1, 3 .. 31

// Verification: NAF digits of scalars below 2^256 (the top digit may sit at
// bit 256), the width for t P, and the width of the precomputed odd
// multiples of G for s G.
constexpr int kNafDigits = 257;
constexpr int kPointNafWidth = 5;
static_assert(kBaseOddMultiplesWidth >= 2 && kBaseOddMultiplesWidth <= 16 &&
                  sizeof(kBaseOddMultiples) / sizeof(kBaseOddMultiples[0]) == (1u << (kBaseOddMultiplesWidth - 2)),
              "the odd multiples of G do not match their NAF width");

struct Digit {
  uint32_t magnitude;  // |d_i|: 0 .. 16 (BoothDigit), odd 1 .. 31 (OddDigit)
  uint32_t negative;   // 1 when d_i < 0
};

// Bits pos .. pos + 5 of the little-endian scalar bytes k[0..33].
constexpr uint32_t SixBits(const uint8_t* k, int pos) {
  const uint32_t two = static_cast<uint32_t>(k[pos / 8]) | static_cast<uint32_t>(k[pos / 8 + 1]) << 8;
  return (two >> (pos % 8)) & 0x3F;
}

// d_i of the little-endian scalar bytes k[0..33], without branches.
constexpr Digit BoothDigit(const uint8_t* k, int window) {
  const int pos = kWindowBits * window - 1;
  // Bit -1 is 0: window 0 (a public condition) reads its five bits shifted up.
  const uint32_t w = pos < 0 ? static_cast<uint32_t>(k[0] << 1) & 0x3F : SixBits(k, pos);
  // With w = b5 b4 b3 b2 b1 b0 (b0 the bit below the window),
  // d = -16 b5 + 8 b4 + 4 b3 + 2 b2 + b1 + b0 = (w >> 1) + (w & 1) - 32 b5.
  // For b5 = 1 the magnitude equals ((63 - w) >> 1) + ((63 - w) & 1).
  const uint32_t neg_mask = 0 - (w >> 5);
  uint32_t d = ((63 - w) & neg_mask) | (w & ~neg_mask);
  d = (d >> 1) + (d & 1);
  return Digit{d, w >> 5};
}

// d_i of k P's odd-digit recoding of an odd k' < 2^257, from its
// little-endian bytes k[0..33], without branches on k'. With
// k_0 = k' and k_(i+1) = (k_i - d_i) / 32, the digits d_i = (k_i mod 64) - 32
// (i < 51) are odd, in -31 .. 31, and k_i mod 64 is bits 5i .. 5i + 5 of k'
// with the lowest one set (each k_i is odd); the top digit is what is left,
// k_51 = (bits 255 and 256) | 1, 1 or 3.
constexpr Digit OddDigit(const uint8_t* k, int window) {
  const uint32_t w = SixBits(k, kWindowBits * window) | 1;
  if (window == kWindows - 1) return Digit{w, 0};  // public: the top window
  const uint32_t negative = (w >> 5) ^ 1;          // w < 32
  const uint32_t neg_mask = 0 - negative;
  return Digit{((32 - w) & neg_mask) | ((w - 32) & ~neg_mask), negative};
}

template <typename Limb, Isa I = Isa::kBase>
struct Curve {
  using F = Fp<Limb, I>;
  using N = Fn<Limb, I>;
  using P = Point<Limb, I>;
  using U = U256<Limb>;
  using A = Affine<Limb>;
  using J = Jacobian<Limb>;

  // ---- Tables of multiples of a point P ------------------------------------------

  // 1/a in Montgomery form for a PUBLIC a (a point made from public inputs
  // alone), by the variable-time divsteps; 0 for 0. As F::Inv: the plain
  // inverse of a R is a^-1 R^-1, and a product with R^3 gives a^-1 R.
  static U InvPublic(const U& a) {
    uint64_t words[4] = {}, plain[4] = {};
    ToWords64(a, words);
    safegcd::InverterVartime<Limb>::Inverse(words, F::kSafegcd, plain);
    return F::Mul(FromWords64<Limb>(plain), F::kR3);
  }

  // Co-Z arithmetic (points sharing one Z), for building the tables of
  // multiples of P (the odd multiples of k P and of verification): each step
  // costs 5M + 2S instead of a mixed addition (8M + 3S).
  //
  // 2P for an affine P, with P itself brought to the same Z = 2y:
  // X1 Z^2 = 4 x y^2 and Y1 Z^3 = 8 y^4 (2M + 4S). P must not be at
  // infinity; the curve has no point with y = 0.
  static J CoZDouble(const A& p, J* p_same_z) {
    const U x = p.x, y = p.y, one = F::kOne;
    const U yy = F::Sqr(y);
    const U s = F::template Shl<2>(F::Mul(x, yy));  // 4 x y^2
    const U m = F::Mul3(F::Sub(F::Sqr(x), one));    // 3 x^2 + a with a = -3
    const U l8 = F::template Shl<3>(F::Sqr(yy));    // 8 y^4
    J r{};
    r.X = F::Sub(F::Sqr(m), F::Add(s, s));
    r.Y = F::Sub(F::Mul(m, F::Sub(s, r.X)), l8);
    r.Z = F::Add(y, y);
    *p_same_z = J{s, l8, r.Z};
    return r;
  }

  // p + q for p and q with the same Z, written into r (not p or q), and p
  // replaced by the same point with the sum's Z (5M + 2S). Not for p = +-q
  // or infinity. h_out, if given, receives H = X2 - X1, the ratio of the
  // sum's Z to theirs. (An output parameter for the reason of
  // Point::DoubleTo: each sum is the next one's input.)
  static void CoZAdd(J* __restrict p, const J& q, J& __restrict r, U* h_out = nullptr) {
    const U h = F::Sub(q.X, p->X);
    const U rr = F::Sub(q.Y, p->Y);
    const U hh = F::Sqr(h);
    const U b = F::Mul(p->X, hh);            // X1 H^2
    const U c = F::Mul(q.X, hh);             // X2 H^2
    const U e = F::Mul(p->Y, F::Sub(c, b));  // Y1 H^3
    const U z3 = F::Mul(p->Z, h);
    r.X = F::Sub(F::Sub(F::Sqr(rr), b), c);
    r.Y = F::Sub(F::Mul(rr, F::Sub(b, r.X)), e);
    r.Z = z3;
    p->X = b;
    p->Y = e;
    p->Z = z3;
    if (h_out != nullptr) *h_out = h;
  }

  // ---- Table lookups ------------------------------------------------------------

  // The entry |d| of window i of the base table, read by scanning all its
  // entries; (0, 0) for d = 0. Entry j of window i is (j + 1) 32^i G. On
  // x86-64 the 64-bit limbs scan with vector instructions
  // (table_select.h), elsewhere with limb masks.
  static A LookupBase(int window, uint32_t magnitude) {
#if defined(VEMO_SM2_X64)
    if constexpr (sizeof(Limb) == 8) {
      static_assert(sizeof(A) == sizeof(kBaseTable[0][0]), "an affine point is one base table entry");
      A r;
      vector_select::Select<sizeof(A), kWindowEntries>(kBaseTable[window], magnitude, &r);
      return r;
    }
#endif
    return LookupBasePortable(window, magnitude);
  }

  static A LookupBasePortable(int window, uint32_t magnitude) {
    uint64_t acc[8] = {};
    for (uint32_t j = 0; j < kWindowEntries; ++j) {
      const uint64_t mask = CtIsZeroLimb<uint64_t>(static_cast<uint64_t>(magnitude ^ (j + 1)));
      const uint64_t* e = kBaseTable[window][j];
      for (int w = 0; w < 8; ++w) acc[w] |= e[w] & mask;
    }
    A r{};
    r.x = FromWords64<Limb>(acc);
    r.y = FromWords64<Limb>(acc + 4);
    SecureWipe(acc, sizeof(acc));
    return r;
  }

  // Entry index - 1 of k P's affine table (AffineOddTable), scanning all of
  // them in the same way; (0, 0) for index 0.
  static A LookupAffine(const A (&table)[kWindowEntries], uint32_t magnitude) {
#if defined(VEMO_SM2_X64)
    if constexpr (sizeof(Limb) == 8) {
      static_assert(sizeof(A) == 2 * sizeof(U) && sizeof(U) == 32, "an affine point is 64 bytes without padding");
      A r;
      vector_select::Select<sizeof(A), kWindowEntries>(table, magnitude, &r);
      return r;
    }
#endif
    return LookupAffinePortable(table, magnitude);
  }

  static A LookupAffinePortable(const A (&table)[kWindowEntries], uint32_t magnitude) {
    A r{};
    for (uint32_t j = 0; j < kWindowEntries; ++j) {
      const Limb mask = CtIsZeroLimb<Limb>(static_cast<Limb>(magnitude ^ (j + 1)));
      for (size_t w = 0; w < U::kLimbs; ++w) {
        r.x.v[w] |= table[j].x.v[w] & mask;
        r.y.v[w] |= table[j].y.v[w] & mask;
      }
    }
    return r;
  }

  // v + 2^256 top as 34 little-endian bytes for BoothDigit (top is 0 or 1).
  static void WindowBytes(const U& v, Limb top, uint8_t le[34]) {
    uint8_t be[32];
    ToBytes(v, be);
    for (int i = 0; i < 32; ++i) le[i] = be[31 - i];
    le[32] = static_cast<uint8_t>(top);
    le[33] = 0;
    SecureWipe(be, sizeof(be));
  }

  static void WriteAffine(const A& a, uint8_t x[32], uint8_t y[32]) {
    ToBytes(F::FromMont(a.x), x);
    ToBytes(F::FromMont(a.y), y);
  }

  // ---- k*G for secret k ---------------------------------------------------------

  // Fixed-base comb: k G = sum_i d_i (32^i G), one mixed addition per window
  // and no doubling. The comb runs on an odd scalar: k' = k for odd k, else
  // k' = n - k (odd, as n is), whose sum is -(k G), so the result's y is
  // negated back. Then d_0 = k' (mod 32) is odd, so not 0, and window 0
  // just takes its entry. The accumulator after windows 0 .. i-1
  // (i >= 1) is S G with S = d_0 (mod 32), so S != 0, and |S| < 32^i; window
  // i adds D G with D = d_i 32^i, |D| >= 32^i > |S| when d_i != 0. While
  // |S| + |D| < 17 * 32^i < n (i <= 50) the two can be neither equal nor
  // opposite, and S G is never infinity, so the plain formula is right, and
  // a select keeps the accumulator for d_i = 0; the last window uses the
  // complete addition (k = 0 makes k' = n, whose sum is infinity).
  static constexpr int kFirstCompleteWindow = (255 - kWindowBits) / kWindowBits + 1;

  static bool MulBase(const uint8_t k[32], uint8_t x[32], uint8_t y[32]) {
    struct Scratch {
      U k, n_minus_k;
      Limb even;
      uint8_t le[34];
      J acc, sum;
      A q, out;
    };
    Wiped<Scratch> wiped;
    Scratch& s = wiped.get();
    s.k = N::ReduceOnce(FromBytes<Limb>(k));
    SubBorrow(s.n_minus_k, N::kM, s.k);  // no borrow: k < n
    s.even = CtMaskFromBit<Limb>((s.k.v[0] & 1) ^ 1);
    s.k = ec::Select(s.even, s.n_minus_k, s.k);
    WindowBytes(s.k, 0, s.le);
    Digit d = BoothDigit(s.le, 0);
    s.q = LookupBase(0, d.magnitude);
    s.q.y = F::CondNeg(CtMaskFromBit<Limb>(d.negative), s.q.y);
    s.acc = P::FromAffine(s.q);
    // s.acc and s.sum take turns holding the running sum (see
    // Point::DoubleTo); acc points at the current one.
    J* acc = &s.acc;
    J* next = &s.sum;
    for (int i = 1; i < kWindows; ++i) {
      d = BoothDigit(s.le, i);
      s.q = LookupBase(i, d.magnitude);
      s.q.y = F::CondNeg(CtMaskFromBit<Limb>(d.negative), s.q.y);
      const Limb zero = CtIsZeroLimb<Limb>(d.magnitude);
      if (i < kFirstCompleteWindow) {
        Limb h_zero = 0, r_zero = 0;
        P::template MixedAddTo<true>(*acc, s.q, zero, *next, &h_zero, &r_zero);
        std::swap(acc, next);
      } else {
        *acc = P::MixedAddComplete(*acc, s.q, zero);
      }
    }
    d = Digit{};
    const Limb infinity = P::IsInfinity(*acc);
    s.out = P::ToAffine(*acc);  // (0, 0) at infinity
    s.out.y = F::CondNeg(s.even, s.out.y);
    WriteAffine(s.out, x, y);
    return (infinity & 1) == 0;
  }

  // ---- k*P for secret k and a valid public point P --------------------------------

  // The affine table of the odd multiples P, 3P .. (2 kCount - 1) P, from
  // the public P alone: table[j] = (2j + 1) P; k P takes 16 of them (up to
  // 31P), verification 8. CoZDouble gives 2P and P at one Z, then
  // (2j + 1) P = 2P + (2j - 1) P by co-Z additions (5M + 2S each), each of
  // which brings 2P to the sum's Z: Z_j = Z_(j-1) H_j. P has order n, so
  // (2j - 1) P is never +-2P (1 <= j <= 15) and no H is 0. One inversion of
  // the last Z (in variable time: P is public) then gives every
  // 1/Z_j = H_(j+1) / Z_(j+1), with one multiplication each.
  template <int kCount>
  static void AffineOddTable(const A& base, A (&table)[kCount]) {
    static_assert(kCount >= 2 && kCount <= 16, "odd multiples up to 31P");
    J twice{};         // 2P at the Z of the latest entry
    J e[kCount] = {};  // e[j] = (2j + 1) P
    U h[kCount] = {};  // h[j] = Z of e[j] / Z of e[j - 1], for j >= 1
    twice = CoZDouble(base, &e[0]);
    for (int j = 1; j < kCount; ++j) CoZAdd(&twice, e[j - 1], e[j], &h[j]);
    U inv = InvPublic(e[kCount - 1].Z);
    for (int j = kCount - 1; j >= 1; --j) {
      table[j] = P::AffineByInverseZ(e[j], inv);
      if (j > 1) inv = F::Mul(inv, h[j]);
    }
    table[0] = base;
  }

  // Fixed window from the top: acc = 32 acc + d_i P with the affine table of
  // P, 3P .. 31P, so every addition is mixed (8M + 3S, against 12M + 4S for
  // a Jacobian table; the one inversion that makes the table affine costs
  // less than the 51 additions save). The digits are those of OddDigit for
  // k' = k, or k + n where k (reduced mod n) is even: odd, below 2n, the
  // same point. No digit is 0, so no window keeps the accumulator as it is.
  // After the doublings at window i the accumulator is T P with
  // T = 32 k_(i+1), where k_(i+1) >= 1 (odd) and k_(i+1) < k' / 32^(i+1) + 2.
  // For i >= 1, 32 <= T < 2n / 32 + 64 < n - 31, so T P is neither infinity
  // nor +-d_i P and the plain formula is right. Only the last addition
  // (i = 0, where T + d_0 = k') can meet P + P or P - P and uses the
  // complete addition.
  static bool MulPoint(const uint8_t k[32], const uint8_t px[32], const uint8_t py[32], uint8_t x[32], uint8_t y[32]) {
    struct Scratch {
      U k, k_plus_n;
      Limb even;
      uint8_t le[34];
      J acc, sum;
      A q, out;
    };
    Wiped<Scratch> wiped;
    Scratch& s = wiped.get();
    s.k = N::ReduceOnce(FromBytes<Limb>(k));
    const Limb top = AddCarry(s.k_plus_n, s.k, N::kM);
    s.even = CtMaskFromBit<Limb>((s.k.v[0] & 1) ^ 1);
    s.k = ec::Select(s.even, s.k_plus_n, s.k);
    WindowBytes(s.k, top & s.even & 1, s.le);
    const A base{F::ToMont(FromBytes<Limb>(px)), F::ToMont(FromBytes<Limb>(py))};
    A table[kWindowEntries];  // public: made from P alone
    AffineOddTable(base, table);
    // Entry (|d| - 1) / 2 holds |d| P; the reads count entries from 1.
    Digit d = OddDigit(s.le, kWindows - 1);
    s.q = LookupAffine(table, (d.magnitude + 1) >> 1);
    s.acc = P::FromAffine(s.q);
    for (int i = kWindows - 2; i >= 0; --i) {
      // s.acc and s.sum take turns (see Point::DoubleTo): the doublings end
      // in s.sum, the addition puts the sum back in s.acc.
      static_assert(kWindowBits % 2 == 1, "the doublings end in s.sum");
      P::DoubleTo(s.acc, s.sum);
      for (int j = 1; j < kWindowBits; j += 2) {
        P::DoubleTo(s.sum, s.acc);
        P::DoubleTo(s.acc, s.sum);
      }
      d = OddDigit(s.le, i);
      s.q = LookupAffine(table, (d.magnitude + 1) >> 1);
      s.q.y = F::CondNeg(CtMaskFromBit<Limb>(d.negative), s.q.y);
      if (i > 0) {
        Limb h_zero = 0, r_zero = 0;
        P::template MixedAddTo<false>(s.sum, s.q, 0, s.acc, &h_zero, &r_zero);
      } else {
        s.acc = P::MixedAddComplete(s.sum, s.q, 0);
      }
    }
    d = Digit{};
    const Limb infinity = P::IsInfinity(s.acc);
    s.out = P::ToAffine(s.acc);
    WriteAffine(s.out, x, y);
    return (infinity & 1) == 0;
  }

  // ---- s*G + t*P for public s, t (verification) --------------------------------------

  // Width-w non-adjacent form of a public scalar < 2^256: digits[i] is 0 or
  // odd with |digits[i]| < 2^(w-1), sum digits[i] 2^i equals the scalar, and
  // any w digits in a row hold at most one non-zero. Returns the number of
  // digits up to the last non-zero one (0 for a zero scalar).
  template <int w>
  static int Wnaf(const U& scalar, int16_t (&digits)[kNafDigits]) {
    uint64_t words[5] = {};
    ToWords64(scalar, words);
    auto bits = [&words](int pos, int count) {  // count <= 16 bits from pos
      const int word = pos / 64, shift = pos % 64;
      uint64_t v = words[word] >> shift;
      if (shift + count > 64 && word < 4) v |= words[word + 1] << (64 - shift);
      return static_cast<int>(v & ((uint64_t{1} << count) - 1));
    };
    std::memset(digits, 0, sizeof(digits));
    int carry = 0, len = 0;
    for (int pos = 0; pos < kNafDigits;) {
      if (bits(pos, 1) == carry) {  // this bit plus the carry is even
        ++pos;
        continue;
      }
      // The w bits from pos plus the carry are odd; a window of 2^(w-1) or
      // more is taken as negative and carries into the next bits.
      int window = bits(pos, w) + carry;
      carry = (window >> (w - 1)) & 1;
      window -= carry << w;
      digits[pos] = static_cast<int16_t>(window);
      len = pos + 1;
      pos += w;
    }
    return len;
  }

  // x of s G + t P with one chain of doublings shared by both: t P by width-5
  // NAF over P, 3P .. 15P, s G by NAF of the generated table's width (8:
  // G, 3G .. 127G, 4 KiB; against width 7 it saves about 3.6 of the 32
  // additions); all table entries are affine, so every addition is mixed.
  // Any intermediate sum may meet +-(the entry added) or infinity, which the
  // variable-time addition handles.
  static bool MulBaseAddVartime(const uint8_t s[32], const uint8_t t[32], const uint8_t px[32], const uint8_t py[32],
                                uint8_t x[32]) {
    const U sr = N::ReduceOnce(FromBytes<Limb>(s));
    const U tr = N::ReduceOnce(FromBytes<Limb>(t));
    int16_t naf_s[kNafDigits], naf_t[kNafDigits];
    const int len_s = Wnaf<kBaseOddMultiplesWidth>(sr, naf_s);
    const int len_t = Wnaf<kPointNafWidth>(tr, naf_t);

    // odd_affine[j] = (2j + 1) P, the multiples the width-5 NAF of t needs.
    constexpr int kOdd = 1 << (kPointNafWidth - 2);
    A odd_affine[kOdd];
    AffineOddTable(A{F::ToMont(FromBytes<Limb>(px)), F::ToMont(FromBytes<Limb>(py))}, odd_affine);

    // Two points take turns holding the sum (see Point::DoubleTo); acc
    // points at the current one.
    J sums[2] = {P::Infinity(), P::Infinity()};
    J* acc = &sums[0];
    J* next = &sums[1];
    bool at_infinity = true;
    auto add = [&acc, &next, &at_infinity](const A& q, bool negate) {
      const A e = negate ? A{q.x, F::Neg(q.y)} : q;
      if (at_infinity) {
        *acc = P::FromAffine(e);
      } else {
        P::MixedAddVartimeTo(*acc, e, *next);
        std::swap(acc, next);
      }
      at_infinity = (P::IsInfinity(*acc) & 1) != 0;
    };
    for (int i = (len_s > len_t ? len_s : len_t) - 1; i >= 0; --i) {
      if (!at_infinity) {
        P::DoubleTo(*acc, *next);
        std::swap(acc, next);
      }
      if (const int d = naf_s[i]; d != 0) {
        const uint64_t* e = kBaseOddMultiples[(d < 0 ? -d : d) >> 1];
        add(A{FromWords64<Limb>(e), FromWords64<Limb>(e + 4)}, d < 0);
      }
      if (const int d = naf_t[i]; d != 0) add(odd_affine[(d < 0 ? -d : d) >> 1], d < 0);
    }

    if (at_infinity) {
      std::memset(x, 0, 32);
      return false;
    }
    const U zinv = InvPublic(acc->Z);
    ToBytes(F::FromMont(F::Mul(acc->X, F::Sqr(zinv))), x);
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

#endif  // VEMO_SM2_CURVE_SCALAR_MULT_H
