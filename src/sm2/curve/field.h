// Arithmetic modulo the two primes of the SM2 curve: the field prime p and the
// group order n. Both are handled by one Montgomery implementation templated on
// the limb type (64-bit limbs with 128-bit products, or 32-bit limbs with
// 64-bit products) and on the modulus.
//
// Everything here runs in constant time: no branch and no memory index
// depends on the value of an operand. Conditions are carried as limb masks
// (all ones or all zeros) and applied with AND/OR.
#ifndef VEMO_SM2_CURVE_FIELD_H
#define VEMO_SM2_CURVE_FIELD_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame/cpu.h"
#include "sm2/curve/field_x64.h"
#include "sm2/curve/field_x86_32.h"
#include "sm2/curve/inverse.h"
#include "sm2/curve/machine.h"
#include "sm2/curve/unroll.h"

// The field operations are small next to the cost of a call, and the point
// formulas only overlap independent multiplications when they see them.
#if defined(__GNUC__) || defined(__clang__)
#  define VEMO_SM2_HOT __attribute__((always_inline)) inline
#else
#  define VEMO_SM2_HOT inline
#endif

namespace vemo::sm2::ec {

// The limb width the library itself uses: 64-bit limbs where the compiler has
// a 128-bit integer, else 32-bit limbs. VEMO_SM2_LIMB32 forces the 32-bit path
// (to measure it on a 64-bit machine).
#if defined(__SIZEOF_INT128__) && !defined(VEMO_SM2_LIMB32)
using DefaultLimb = uint64_t;
#else
using DefaultLimb = uint32_t;
#endif

// Which x86-64 instructions the 64-bit limbs use mod p: kBase, the plain
// mul/adc set every x86-64 processor has, or kAdx, mulx with the two carry
// chains of adcx/adox (BMI2 and ADX, chosen at run time in curve.cpp).
// The 32-bit limbs and the portable code ignore it. Every template below
// takes it so that a whole scalar multiplication is compiled for one set.
enum class Isa { kBase, kAdx };

// The set this processor runs for the 64-bit limbs: kAdx where it has BMI2
// and ADX (frame/cpu.h, where tests may hide them).
inline Isa DetectIsa() {
#if defined(VEMO_SM2_X64)
  return cpu::HasAll(cpu::Bit(cpu::Feature::kBmi2) | cpu::Bit(cpu::Feature::kAdx)) ? Isa::kAdx : Isa::kBase;
#else
  return Isa::kBase;
#endif
}

template <typename Limb>
struct LimbTraits;
template <>
struct LimbTraits<uint32_t> {
  using Wide = uint64_t;
};
#if defined(__SIZEOF_INT128__)
template <>
struct LimbTraits<uint64_t> {
  __extension__ typedef unsigned __int128 Wide;
};
#endif

// A 256-bit number as little-endian limbs.
template <typename Limb>
struct U256 {
  static constexpr size_t kLimbs = 32 / sizeof(Limb);
  Limb v[kLimbs];
};

// Both moduli as little-endian 64-bit words (the tests state them again in
// hexadecimal and check them against their own model).
//   p = 2^256 - 2^224 - 2^96 + 2^64 - 1
struct PrimeP {
  static constexpr uint64_t kWords[4] = {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF00000000, 0xFFFFFFFFFFFFFFFF,
                                         0xFFFFFFFEFFFFFFFF};
};
//   n = FFFFFFFE FFFFFFFF FFFFFFFF FFFFFFFF 7203DF6B 21C6052B 53BBF409 39D54123
struct OrderN {
  static constexpr uint64_t kWords[4] = {0x53BBF40939D54123, 0x7203DF6B21C6052B, 0xFFFFFFFFFFFFFFFF,
                                         0xFFFFFFFEFFFFFFFF};
};

// ---- Limb masks ---------------------------------------------------------------

// All ones when x = 0, else 0.
template <typename Limb>
constexpr Limb CtIsZeroLimb(Limb x) {
  // (x | -x) has its top bit set exactly when x != 0.
  return static_cast<Limb>(((x | static_cast<Limb>(0 - x)) >> (8 * sizeof(Limb) - 1)) - 1);
}

// All ones when bit is 1, else 0 (bit must be 0 or 1).
template <typename Limb>
constexpr Limb CtMaskFromBit(Limb bit) {
  return static_cast<Limb>(0 - bit);
}

// Splits four little-endian 64-bit words into limbs.
template <typename Limb>
constexpr U256<Limb> FromWords64(const uint64_t* w) {
  U256<Limb> r{};
  if constexpr (sizeof(Limb) == 8) {
    VEMO_SM2_UNROLL
    for (size_t i = 0; i < 4; ++i) r.v[i] = static_cast<Limb>(w[i]);
  } else {
    VEMO_SM2_UNROLL
    for (size_t i = 0; i < 4; ++i) {
      r.v[2 * i] = static_cast<Limb>(w[i]);
      r.v[2 * i + 1] = static_cast<Limb>(w[i] >> 32);
    }
  }
  return r;
}

// Limbs to four little-endian 64-bit words.
template <typename Limb>
constexpr void ToWords64(const U256<Limb>& a, uint64_t* w) {
  if constexpr (sizeof(Limb) == 8) {
    for (size_t i = 0; i < 4; ++i) w[i] = a.v[i];
  } else {
    for (size_t i = 0; i < 4; ++i)
      w[i] = static_cast<uint64_t>(a.v[2 * i]) | static_cast<uint64_t>(a.v[2 * i + 1]) << 32;
  }
}

// 32 big-endian bytes to limbs, and back.
template <typename Limb>
constexpr U256<Limb> FromBytes(const uint8_t* in) {
  U256<Limb> r{};
  constexpr size_t kB = sizeof(Limb);
  VEMO_SM2_UNROLL
  for (size_t i = 0; i < U256<Limb>::kLimbs; ++i) {
    Limb l = 0;
    VEMO_SM2_UNROLL
    for (size_t j = 0; j < kB; ++j) l = static_cast<Limb>(l << 8 | in[31 - (i * kB + kB - 1 - j)]);
    r.v[i] = l;
  }
  return r;
}
template <typename Limb>
constexpr void ToBytes(const U256<Limb>& a, uint8_t* out) {
  constexpr size_t kB = sizeof(Limb);
  VEMO_SM2_UNROLL
  for (size_t i = 0; i < U256<Limb>::kLimbs; ++i) VEMO_SM2_UNROLL
  for (size_t j = 0; j < kB; ++j) out[31 - (i * kB + j)] = static_cast<uint8_t>(a.v[i] >> (8 * j));
}

// r = mask ? a : b
template <typename Limb>
constexpr U256<Limb> Select(Limb mask, const U256<Limb>& a, const U256<Limb>& b) {
  U256<Limb> r{};
  VEMO_SM2_UNROLL
  for (size_t i = 0; i < U256<Limb>::kLimbs; ++i) r.v[i] = (a.v[i] & mask) | (b.v[i] & ~mask);
  return r;
}

template <typename Limb>
constexpr Limb CtIsZero(const U256<Limb>& a) {
  Limb acc = 0;
  VEMO_SM2_UNROLL
  for (size_t i = 0; i < U256<Limb>::kLimbs; ++i) acc |= a.v[i];
  return CtIsZeroLimb(acc);
}

template <typename Limb>
constexpr Limb CtEqual(const U256<Limb>& a, const U256<Limb>& b) {
  Limb acc = 0;
  VEMO_SM2_UNROLL
  for (size_t i = 0; i < U256<Limb>::kLimbs; ++i) acc |= a.v[i] ^ b.v[i];
  return CtIsZeroLimb(acc);
}

// r = a - b over 256 bits; returns the borrow (0 or 1).
template <typename Limb>
constexpr Limb SubBorrow(U256<Limb>& r, const U256<Limb>& a, const U256<Limb>& b) {
  using Wide = typename LimbTraits<Limb>::Wide;
  constexpr int kBits = 8 * sizeof(Limb);
  Limb borrow = 0;
  VEMO_SM2_UNROLL
  for (size_t i = 0; i < U256<Limb>::kLimbs; ++i) {
    const Wide d = static_cast<Wide>(a.v[i]) - b.v[i] - borrow;
    r.v[i] = static_cast<Limb>(d);
    borrow = static_cast<Limb>(d >> kBits) & 1;
  }
  return borrow;
}

// r = a + b over 256 bits; returns the carry (0 or 1).
template <typename Limb>
constexpr Limb AddCarry(U256<Limb>& r, const U256<Limb>& a, const U256<Limb>& b) {
  using Wide = typename LimbTraits<Limb>::Wide;
  constexpr int kBits = 8 * sizeof(Limb);
  Limb carry = 0;
  VEMO_SM2_UNROLL
  for (size_t i = 0; i < U256<Limb>::kLimbs; ++i) {
    const Wide s = static_cast<Wide>(a.v[i]) + b.v[i] + carry;
    r.v[i] = static_cast<Limb>(s);
    carry = static_cast<Limb>(s >> kBits);
  }
  return carry;
}

// ---- Montgomery constants ----------------------------------------------------------

// -m^-1 mod 2^bits by Newton's iteration x <- x (2 - m x), which doubles the
// number of correct low bits each round (m is odd, so x = m is right mod 8).
template <typename Limb>
constexpr Limb MontM0Inv(const U256<Limb>& m) {
  Limb x = m.v[0];
  for (int i = 0; i < 6; ++i) x = static_cast<Limb>(x * (2 - m.v[0] * x));
  return static_cast<Limb>(0 - x);
}

// R mod m = 2^256 - m (for m > 2^255), the Montgomery form of 1.
template <typename Limb>
constexpr U256<Limb> MontOne(const U256<Limb>& m) {
  U256<Limb> zero{}, r{};
  SubBorrow(r, zero, m);
  return r;
}

// R^k mod m (k >= 1), by doubling R mod m another 256 (k - 1) times (mod m
// each time).
template <typename Limb>
constexpr U256<Limb> MontRPow(const U256<Limb>& m, int k) {
  U256<Limb> r = MontOne(m);
  for (int i = 0; i < 256 * (k - 1); ++i) {
    U256<Limb> s{}, d{};
    const Limb carry = AddCarry(s, r, r);
    const Limb borrow = SubBorrow(d, s, m);
    r = Select(CtMaskFromBit<Limb>(borrow & (carry ^ 1)), s, d);
  }
  return r;
}

// ---- The machine code under the arithmetic --------------------------------------
//
// NativeOps<Limb, M, I> is where each operation of Mont<Limb, M, I> below finds
// its machine code, chosen here once for all of them: the x86-64 assembly and
// intrinsics of field_x64.h for 64-bit limbs (the mulx/adx forms when I is
// Isa::kAdx), the x86 intrinsics of field_x86_32.h for 32-bit limbs, and
// elsewhere none. A flag says which operations have a native form; Mont runs
// it outside constant evaluation (where neither intrinsics nor assembly are
// allowed) and its portable C++ otherwise.
template <typename Limb, typename M, Isa I>
struct NativeOps {
  static constexpr bool kAddSub = false;  // Add, Sub
  static constexpr bool kSmall = false;   // Shl, Mul3, Half
  static constexpr bool kMul = false;     // Mul, Sqr
};

#if defined(VEMO_SM2_X64)
template <typename M, Isa I>
struct NativeOps<uint64_t, M, I> {
  using U = U256<uint64_t>;
  static constexpr bool kP = std::is_same_v<M, PrimeP>;
  static constexpr bool kAddSub = true;
  static constexpr bool kSmall = kP;  // mod p only
  static constexpr bool kMul = true;
  static constexpr uint64_t kM0Inv = MontM0Inv(FromWords64<uint64_t>(M::kWords));

  VEMO_SM2_HOT static U Add(const U& a, const U& b) {
    U r{};
    if constexpr (kP) {
      x64::ModAddP(a.v, b.v, r.v);
    } else {
      x64::ModAdd<M>(a.v, b.v, r.v);
    }
    return r;
  }
  VEMO_SM2_HOT static U Sub(const U& a, const U& b) {
    U r{};
    if constexpr (kP) {
      x64::ModSubP(a.v, b.v, r.v);
    } else {
      x64::ModSub<M>(a.v, b.v, r.v);
    }
    return r;
  }
  template <int S>
  VEMO_SM2_HOT static U Shl(const U& a) {
    U r{};
    x64::ModShlP<S>(a.v, r.v);
    return r;
  }
  VEMO_SM2_HOT static U Mul3(const U& a) {
    U r{};
    x64::ModMul3P(a.v, r.v);
    return r;
  }
  VEMO_SM2_HOT static U Half(const U& a) {
    U r{};
    x64::ModHalfP(a.v, r.v);
    return r;
  }
  VEMO_SM2_HOT static U Mul(const U& a, const U& b) {
    U r{};
    if constexpr (kP && I == Isa::kAdx) {
      x64::MontMulPAdx(a.v, b.v, r.v);
    } else if constexpr (kP) {
      x64::MontMulP(a.v, b.v, r.v);
    } else {
      x64::MontMul<M>(a.v, b.v, kM0Inv, r.v);
    }
    return r;
  }
  VEMO_SM2_HOT static U Sqr(const U& a) {
    U r{};
    if constexpr (kP && I == Isa::kAdx) {
      x64::MontSqrPAdx(a.v, r.v);
    } else if constexpr (kP) {
      x64::MontSqrP(a.v, r.v);
    } else {
      x64::MontSqr<M>(a.v, kM0Inv, r.v);
    }
    return r;
  }
};
#endif

#if defined(VEMO_SM2_X86_32)
template <typename M, Isa I>
struct NativeOps<uint32_t, M, I> {
  using U = U256<uint32_t>;
  static constexpr bool kAddSub = true;
  static constexpr bool kSmall = false;
  static constexpr bool kMul = false;
  static constexpr U kM = FromWords64<uint32_t>(M::kWords);

  VEMO_SM2_HOT static U Add(const U& a, const U& b) {
    U r{};
    x86_32::ModAdd(a.v, b.v, kM.v, r.v);
    return r;
  }
  VEMO_SM2_HOT static U Sub(const U& a, const U& b) {
    U r{};
    x86_32::ModSub(a.v, b.v, kM.v, r.v);
    return r;
  }
};
#endif

// ---- Montgomery arithmetic modulo M ---------------------------------------------
//
// Elements are kept in Montgomery form a*R mod m with R = 2^256 for both limb
// widths, so a value in Montgomery form has the same bytes whichever limb type
// holds it (the precomputed base-point table relies on that). Every function
// takes and returns fully reduced values (< m).
template <typename Limb, typename M, Isa I = Isa::kBase>
struct Mont {
  using U = U256<Limb>;
  using Native = NativeOps<Limb, M, I>;
  using Wide = typename LimbTraits<Limb>::Wide;
  static constexpr int kBits = 8 * sizeof(Limb);
  static constexpr size_t kN = U::kLimbs;

  static constexpr U kM = FromWords64<Limb>(M::kWords);

  static constexpr Limb kM0Inv = MontM0Inv(kM);
  static constexpr U kOne = MontOne(kM);
  static constexpr U kR2 = MontRPow(kM, 2);
  static constexpr U kR3 = MontRPow(kM, 3);
  static constexpr typename safegcd::Inverter<Limb>::ModInfo kSafegcd = safegcd::Inverter<Limb>::MakeModInfo(M::kWords);

  // r = a + b mod m
  VEMO_SM2_HOT static constexpr U Add(const U& a, const U& b) {
    if constexpr (Native::kAddSub) {
      if (!__builtin_is_constant_evaluated()) return Native::Add(a, b);
    }
    return AddPortable(a, b);
  }

  // r = a - b mod m
  VEMO_SM2_HOT static constexpr U Sub(const U& a, const U& b) {
    if constexpr (Native::kAddSub) {
      if (!__builtin_is_constant_evaluated()) return Native::Sub(a, b);
    }
    return SubPortable(a, b);
  }

  static constexpr U AddPortable(const U& a, const U& b) {
    U s{}, d{};
    const Limb carry = AddCarry(s, a, b);
    const Limb borrow = SubBorrow(d, s, kM);
    // s < m exactly when there was no carry out and s - m borrowed.
    const Limb keep_s = CtMaskFromBit<Limb>(borrow & (carry ^ 1));
    return Select(keep_s, s, d);
  }

  static constexpr U SubPortable(const U& a, const U& b) {
    U d{}, r{};
    const Limb borrow = SubBorrow(d, a, b);
    U m_or_zero{};
    const Limb mask = CtMaskFromBit(borrow);
    VEMO_SM2_UNROLL
    for (size_t i = 0; i < kN; ++i) m_or_zero.v[i] = kM.v[i] & mask;
    AddCarry(r, d, m_or_zero);
    return r;
  }

  // r = 2^s a and r = 3a mod m, for a < m.
  template <int S>
  VEMO_SM2_HOT static constexpr U Shl(const U& a) {
    if constexpr (Native::kSmall) {
      if (!__builtin_is_constant_evaluated()) return Native::template Shl<S>(a);
    }
    const U a2 = Add(a, a);
    if constexpr (S == 1) return a2;
    const U a4 = Add(a2, a2);
    if constexpr (S == 2) return a4;
    return Add(a4, a4);
  }
  VEMO_SM2_HOT static constexpr U Mul3(const U& a) {
    if constexpr (Native::kSmall) {
      if (!__builtin_is_constant_evaluated()) return Native::Mul3(a);
    }
    return Add(Add(a, a), a);
  }

  // r = a / 2 mod m (m odd), for a < m: a, or a + m when a is odd, shifted
  // right by one with the carry of the sum as the new top bit.
  VEMO_SM2_HOT static constexpr U Half(const U& a) {
    if constexpr (Native::kSmall) {
      if (!__builtin_is_constant_evaluated()) return Native::Half(a);
    }
    const Limb mask = CtMaskFromBit<Limb>(a.v[0] & 1);
    U m_or_zero{}, s{}, r{};
    VEMO_SM2_UNROLL
    for (size_t i = 0; i < kN; ++i) m_or_zero.v[i] = kM.v[i] & mask;
    const Limb carry = AddCarry(s, a, m_or_zero);
    VEMO_SM2_UNROLL
    for (size_t i = 0; i + 1 < kN; ++i) r.v[i] = (s.v[i] >> 1) | (s.v[i + 1] << (kBits - 1));
    r.v[kN - 1] = (s.v[kN - 1] >> 1) | (carry << (kBits - 1));
    return r;
  }

  static constexpr U Neg(const U& a) { return Sub(U{}, a); }

  // r = mask ? -a : a
  static constexpr U CondNeg(Limb mask, const U& a) { return Select(mask, Neg(a), a); }

  // lo + b * c + carry, with the high half of the result left in carry.
  static constexpr Limb Mac(Limb lo, Limb b, Limb c, Limb& carry) {
    const Wide r = static_cast<Wide>(b) * c + lo + carry;
    carry = static_cast<Limb>(r >> kBits);
    return static_cast<Limb>(r);
  }

  // acc += p; returns the carry out (0 or 1). The compilers' overflow
  // builtin becomes add/adc and setc; a comparison (acc < p) can become a
  // branch, which the constant-time check once caught here.
  static constexpr Limb AddOverflow(Wide& acc, Wide p) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<Limb>(__builtin_add_overflow(acc, p, &acc));
#else
    const Wide before = acc;
    acc += p;
    // The top bit of (before & p) | ((before | p) & ~acc) is the carry.
    return static_cast<Limb>(((before & p) | ((before | p) & ~acc)) >> (2 * kBits - 1));
#endif
  }

  // t[0 .. 2N-1] = a * b (schoolbook).
  static constexpr void MulWide(Limb (&t)[2 * kN], const U& a, const U& b) {
    if constexpr (kBits == 32) {
      // Column by column (Comba), which keeps the running sums in registers
      // on 32-bit processors: a column's products go into a 96-bit
      // accumulator (acc, with its overflows counted in c2), and what lies
      // above the column's limb moves on to the next column.
      Wide acc = 0;
      Limb c2 = 0;
      VEMO_SM2_UNROLL
      for (size_t k = 0; k < 2 * kN - 1; ++k) {
        VEMO_SM2_UNROLL
        for (size_t i = (k < kN ? 0 : k - kN + 1); i <= (k < kN ? k : kN - 1); ++i) {
          const Wide p = static_cast<Wide>(a.v[i]) * b.v[k - i];
          c2 = static_cast<Limb>(c2 + AddOverflow(acc, p));
        }
        t[k] = static_cast<Limb>(acc);
        acc = acc >> kBits | static_cast<Wide>(c2) << kBits;
        c2 = 0;
      }
      t[2 * kN - 1] = static_cast<Limb>(acc);
      return;
    }
    VEMO_SM2_UNROLL
    for (size_t i = 0; i < 2 * kN; ++i) t[i] = 0;
    VEMO_SM2_UNROLL
    for (size_t i = 0; i < kN; ++i) {
      Limb carry = 0;
      VEMO_SM2_UNROLL
      for (size_t j = 0; j < kN; ++j) t[i + j] = Mac(t[i + j], a.v[j], b.v[i], carry);
      t[i + kN] = carry;
    }
  }

  // t[0 .. 2N-1] = a^2: each cross product a_i a_j (i < j) once, doubled,
  // then the squares a_i^2 on the diagonal.
  static constexpr void SqrWide(Limb (&t)[2 * kN], const U& a) {
    VEMO_SM2_UNROLL
    for (size_t i = 0; i < 2 * kN; ++i) t[i] = 0;
    VEMO_SM2_UNROLL
    for (size_t i = 0; i + 1 < kN; ++i) {
      Limb carry = 0;
      VEMO_SM2_UNROLL
      for (size_t j = i + 1; j < kN; ++j) t[i + j] = Mac(t[i + j], a.v[i], a.v[j], carry);
      t[i + kN] = carry;
    }
    VEMO_SM2_UNROLL
    for (size_t i = 2 * kN - 1; i > 0; --i) t[i] = static_cast<Limb>(t[i] << 1 | t[i - 1] >> (kBits - 1));
    t[0] = static_cast<Limb>(t[0] << 1);
    Limb carry = 0;
    VEMO_SM2_UNROLL
    for (size_t i = 0; i < kN; ++i) {
      const Wide sq = static_cast<Wide>(a.v[i]) * a.v[i];
      Wide s = static_cast<Wide>(t[2 * i]) + static_cast<Limb>(sq) + carry;
      t[2 * i] = static_cast<Limb>(s);
      s = static_cast<Wide>(t[2 * i + 1]) + static_cast<Limb>(sq >> kBits) + static_cast<Limb>(s >> kBits);
      t[2 * i + 1] = static_cast<Limb>(s);
      carry = static_cast<Limb>(s >> kBits);
    }
  }

  // Montgomery reduction: t R^-1 mod m for t < m R, one limb at a time. Each
  // step adds q m with q = t_i (-m^-1) so that limb i cancels; carries out of
  // the top of each step's window go to the next step's top limb.
  //
  // For p, -p^-1 = 1 mod 2^kBits, so q = t_i, and q p needs no
  // multiplication: p = 2^256 - 2^224 - 2^96 + 2^64 - 1 gives
  //   (t + q p) / 2^kBits = (t >> kBits) + q (2^256 - 2^224 - 2^96 + 2^64) / 2^kBits,
  // the low limb of t + q p being t_i - q = 0. The added term A is a
  // difference of a few shifted copies of q.
  static constexpr U Redc(Limb (&t)[2 * kN]) {
    if constexpr (std::is_same_v<M, PrimeP> && kBits == 32) return RedcP32(t);
    Limb top = 0;  // carry out of limb i + N, added at the next step
    VEMO_SM2_UNROLL
    for (size_t i = 0; i < kN; ++i) {
      Limb carry = 0;
      if constexpr (std::is_same_v<M, PrimeP>) {
        const Limb q = t[i];
        // (64-bit limbs; 32-bit limbs took RedcP32 above.)
        // A = q (2^192 - 2^160 - 2^32 + 1) = q (2^192 + 1) - (q 2^32)(2^128 + 1)
        U plus{}, minus{}, add{};
        const Limb qlo = static_cast<Limb>(static_cast<uint64_t>(q) << 32);
        const Limb qhi = static_cast<Limb>(static_cast<uint64_t>(q) >> 32);
        plus.v[0] = q;
        plus.v[3] = q;
        minus.v[0] = qlo;
        minus.v[1] = qhi;
        minus.v[2] = qlo;
        minus.v[3] = qhi;
        SubBorrow(add, plus, minus);  // A >= 0, no borrow
        VEMO_SM2_UNROLL
        for (size_t j = 0; j + 1 < kN; ++j) {
          const Wide s = static_cast<Wide>(t[i + 1 + j]) + add.v[j] + carry;
          t[i + 1 + j] = static_cast<Limb>(s);
          carry = static_cast<Limb>(s >> kBits);
        }
        const Wide s = static_cast<Wide>(t[i + kN]) + add.v[kN - 1] + carry + top;
        t[i + kN] = static_cast<Limb>(s);
        top = static_cast<Limb>(s >> kBits);
      } else {
        const Limb q = static_cast<Limb>(t[i] * kM0Inv);
        VEMO_SM2_UNROLL
        for (size_t j = 0; j < kN; ++j) t[i + j] = Mac(t[i + j], q, kM.v[j], carry);
        const Wide s = static_cast<Wide>(t[i + kN]) + carry + top;
        t[i + kN] = static_cast<Limb>(s);
        top = static_cast<Limb>(s >> kBits);
      }
    }
    // The result t[N .. 2N-1] + top 2^256 is below 2m: subtract m once if
    // it is not below m.
    U hi{}, d{};
    VEMO_SM2_UNROLL
    for (size_t i = 0; i < kN; ++i) hi.v[i] = t[kN + i];
    const Limb borrow = SubBorrow(d, hi, kM);
    const Limb keep_hi = CtMaskFromBit<Limb>(borrow & (top ^ 1));
    return Select(keep_hi, hi, d);
  }

  // The same reduction for p with 32-bit limbs, column by column. Step c
  // (c = 0 .. 7) takes q_c = limb c as it stands after the steps before it
  // and adds q_c p = q_c (2^256 - 2^224 - 2^96 + 2^64 - 1) 2^(32 c): -q_c in
  // column c (which clears it), +q_c in c+2, -q_c in c+3 and c+7, +q_c in
  // c+8. So column c collects t_c + q_(c-2) - q_(c-3) - q_(c-7) + q_(c-8)
  // plus the signed carry from below, and one pass over the 16 columns does
  // all eight steps.
  static constexpr U RedcP32(const Limb (&t)[2 * kN]) {
    int64_t q[kN] = {};
    U hi{};
    int64_t acc = 0;
    VEMO_SM2_UNROLL
    for (size_t c = 0; c < 2 * kN; ++c) {
      // The column's own terms first, apart from the running carry, so that
      // only one addition waits for the column below.
      int64_t delta = t[c];
      if (c >= 2 && c - 2 < kN) delta += q[c - 2];
      if (c >= 3 && c - 3 < kN) delta -= q[c - 3];
      if (c >= 7 && c - 7 < kN) delta -= q[c - 7];
      if (c >= 8 && c - 8 < kN) delta += q[c - 8];
      acc += delta;
      if (c < kN) {
        q[c] = static_cast<int64_t>(static_cast<Limb>(acc));
        acc -= q[c];
      } else {
        hi.v[c - kN] = static_cast<Limb>(acc);
      }
      acc >>= 32;  // arithmetic shift
    }
    // hi + acc 2^256 is below 2p (acc is 0 or 1): subtract p once unless
    // it is already below p.
    U d{};
    const Limb borrow = SubBorrow(d, hi, kM);
    const Limb keep_hi = CtMaskFromBit<Limb>(borrow & (static_cast<Limb>(acc) ^ 1));
    return Select(keep_hi, hi, d);
  }

  // r = a * b * R^-1 mod m. Correct for any a < 2^256 when b < m: then
  // a b < m R, and the reduction ends below 2m.
  // Natively where Native has it (on x86-64 the carry-flag code of
  // field_x64.h, assembly for p).
  VEMO_SM2_HOT static constexpr U Mul(const U& a, const U& b) {
    if constexpr (Native::kMul) {
      if (!__builtin_is_constant_evaluated()) return Native::Mul(a, b);
    }
    return MulPortable(a, b);
  }

  // r = a^2 R^-1 mod m, for a < m.
  VEMO_SM2_HOT static constexpr U Sqr(const U& a) {
    if constexpr (Native::kMul) {
      if (!__builtin_is_constant_evaluated()) return Native::Sqr(a);
    }
    return SqrPortable(a);
  }

  // The same in portable C++ for every limb width.
  static constexpr U MulPortable(const U& a, const U& b) {
    Limb t[2 * kN] = {};
    MulWide(t, a, b);
    return Redc(t);
  }
  static constexpr U SqrPortable(const U& a) {
    Limb t[2 * kN] = {};
    if constexpr (kBits == 32) {
      MulWide(t, a, a);  // the column products beat the row squaring here
    } else {
      SqrWide(t, a);
    }
    return Redc(t);
  }

  // Any 256-bit number into Montgomery form, reduced: a * R mod m.
  static constexpr U ToMont(const U& a) { return Mul(a, kR2); }
  // Montgomery form back to the plain number: a * R^-1 mod m.
  static constexpr U FromMont(const U& a) {
    U one{};
    one.v[0] = 1;
    return Mul(a, one);
  }

  // Any 256-bit number reduced mod m (m > 2^255, so one subtraction does).
  static constexpr U ReduceOnce(const U& a) {
    U d{};
    const Limb borrow = SubBorrow(d, a, kM);
    return Select(CtMaskFromBit(borrow), a, d);
  }

  // All ones when the plain number a is below m.
  static constexpr Limb CtLessThanM(const U& a) {
    U d{};
    return CtMaskFromBit(SubBorrow(d, a, kM));
  }

  // r = a^e for a public exponent e (little-endian 64-bit words), with a
  // fixed 4-bit window: 256 squarings and one multiplication per non-zero
  // nibble of e. Only e decides the sequence of operations; a only flows
  // through them, and the table index is a nibble of e.
  static constexpr U PowPublic(const U& a, const uint64_t (&e)[4]) {
    U t[16] = {};
    t[0] = kOne;
    t[1] = a;
    for (int j = 2; j < 16; ++j) t[j] = Mul(t[j - 1], a);
    U r = kOne;
    for (int i = 63; i >= 0; --i) {
      r = Sqr(Sqr(Sqr(Sqr(r))));
      const unsigned nibble = static_cast<unsigned>(e[i / 16] >> (4 * (i % 16))) & 15;
      if (nibble != 0) r = Mul(r, t[nibble]);
    }
    for (auto& x : t) x = U{};
    return r;
  }

  // m - 2, the exponent for inversion by Fermat's little theorem.
  static constexpr uint64_t kInvExp[4] = {M::kWords[0] - 2, M::kWords[1], M::kWords[2], M::kWords[3]};

  // a^(2^count) by repeated squaring.
  static constexpr U SqrTimes(U a, int count) {
    for (int i = 0; i < count; ++i) a = Sqr(a);
    return a;
  }

  // r = a^-1 mod m, in Montgomery form; 0 maps to 0. By the divsteps of
  // inverse.h: the plain inverse of a R is a^-1 R^-1, and a Montgomery
  // product with R^3 turns it into a^-1 R. At compile time by Fermat's
  // little theorem, a^(m-2) (InvFermat, also kept as a cross-check).
  static constexpr U Inv(const U& a) {
    if (!__builtin_is_constant_evaluated()) {
      uint64_t words[4] = {}, plain[4] = {};
      ToWords64(a, words);
      safegcd::Inverter<Limb>::Inverse(words, kSafegcd, plain);
      return Mul(FromWords64<Limb>(plain), kR3);
    }
    return InvFermat(a);
  }

  static constexpr U InvFermat(const U& a) {
    if constexpr (std::is_same_v<M, PrimeP>) {
      return InvP(a);
    } else {
      return PowPublic(a, kInvExp);
    }
  }

  // a^(p-2) by an addition chain (256 squarings, 15 multiplications). From
  // the top, p - 2 has the bits 1^31 0 1^128 0^32 1^32 1^30 0 1; with
  // x_k = a^(2^k - 1) and x_(j+k) = x_j^(2^k) x_k the runs of ones are
  // x_31, four x_32, x_32 and x_30.
  static constexpr U InvP(const U& a) {
    const U x1 = a;
    const U x2 = Mul(Sqr(x1), x1);
    const U x3 = Mul(Sqr(x2), x1);
    const U x6 = Mul(SqrTimes(x3, 3), x3);
    const U x12 = Mul(SqrTimes(x6, 6), x6);
    const U x24 = Mul(SqrTimes(x12, 12), x12);
    const U x30 = Mul(SqrTimes(x24, 6), x6);
    const U x31 = Mul(Sqr(x30), x1);
    const U x32 = Mul(Sqr(x31), x1);
    U t = Sqr(x31);                                             // 1^31 0
    for (int i = 0; i < 4; ++i) t = Mul(SqrTimes(t, 32), x32);  // 1^128
    t = SqrTimes(t, 32);                                        // 0^32
    t = Mul(SqrTimes(t, 32), x32);                              // 1^32
    t = Mul(SqrTimes(t, 30), x30);                              // 1^30
    t = Sqr(t);                                                 // 0
    return Mul(Sqr(t), x1);                                     // 1
  }
};

template <typename Limb, Isa I = Isa::kBase>
using Fp = Mont<Limb, PrimeP, I>;
template <typename Limb, Isa I = Isa::kBase>
using Fn = Mont<Limb, OrderN, I>;

}  // namespace vemo::sm2::ec

#endif  // VEMO_SM2_CURVE_FIELD_H
