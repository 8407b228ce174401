// Constant-time modular inversion by Bernstein and Yang's "safegcd" divsteps,
// for 256-bit odd moduli; about five times fewer instructions than Fermat's
// a^(m-2).
//
// Numbers are held as signed limbs of 62 bits (five, with 128-bit products)
// or 30 bits (nine, with 64-bit products): value = sum v_i 2^(kB i), all
// limbs but the top one in [0, 2^kB). The inverse of x mod m runs at least
// 590 divsteps on (f, g) = (m, x) in batches: each batch works on the low
// word of f and g only and yields a 2x2 matrix t (scaled by 2^kB),
// which is then applied to the full f, g and to the Bezout coefficients d, e
// (kept mod m by adding multiples of m that clear their low kB bits). At the
// end g = 0, f = +-1 and d = +-x^-1; d is normalised into [0, m).
//
// Every step is straight-line code on masks; the number of divsteps is fixed
// (590 suffices for 256-bit inputs), so timing does not depend on x.
// Signed right shifts are arithmetic on every compiler the library supports.
#ifndef VEMO_SM2_CURVE_INVERSE_H
#define VEMO_SM2_CURVE_INVERSE_H

#include <cstdint>

#include "sm2/curve/unroll.h"

namespace vemo::sm2::ec::safegcd {

// The two layouts: signed 62-bit limbs with 128-bit products where the
// compiler has them, signed 30-bit limbs with 64-bit products everywhere.
// Each batch runs kSteps divsteps on the low word; 590 divsteps suffice for
// 256-bit inputs (10 batches of 59, or 20 of 30).
template <typename Limb>
struct Layout;
#if defined(__SIZEOF_INT128__)
template <>
struct Layout<uint64_t> {
  using S = int64_t;
  using W = uint64_t;
  __extension__ typedef __int128 D;
  static constexpr int kBits = 62, kLimbs = 5, kSteps = 59, kBatches = 10;
};
#endif
template <>
struct Layout<uint32_t> {
  using S = int32_t;
  using W = uint32_t;
  using D = int64_t;
  static constexpr int kBits = 30, kLimbs = 9, kSteps = 30, kBatches = 20;
};

template <typename Limb>
struct Inverter {
  using L = Layout<Limb>;
  using S = typename L::S;  // signed limb
  using W = typename L::W;  // the same width, unsigned
  using D = typename L::D;  // signed, twice the width
  static constexpr int kB = L::kBits;
  static constexpr int kN = L::kLimbs;
  static constexpr W kMask = static_cast<W>(~W{0}) >> (8 * sizeof(W) - kB);

  struct Signed {
    S v[kN];
  };
  struct Matrix {
    S u, v, q, r;
  };
  // m in limbs and m^-1 mod 2^kB.
  struct ModInfo {
    Signed m;
    W m_inv;
  };

  // From / to four little-endian 64-bit words (a value below 2^256).
  static constexpr Signed FromWords(const uint64_t* w) {
    Signed r{};
    for (int i = 0; i < kN; ++i) {
      const int bit = i * kB;
      uint64_t x = w[bit / 64] >> (bit % 64);
      if (bit % 64 != 0 && bit / 64 + 1 < 4) x |= w[bit / 64 + 1] << (64 - bit % 64);
      r.v[i] = static_cast<S>(static_cast<W>(x) & (i + 1 < kN ? kMask : static_cast<W>(~W{0})));
    }
    return r;
  }
  // For a normalised value: limbs in [0, 2^kB), below 2^256.
  static void ToWords(const Signed& a, uint64_t* w) {
    for (int i = 0; i < 4; ++i) w[i] = 0;
    for (int i = 0; i < kN; ++i) {
      const int bit = i * kB;
      const uint64_t x = static_cast<uint64_t>(static_cast<W>(a.v[i]));
      w[bit / 64] |= x << (bit % 64);
      if (bit % 64 != 0 && bit / 64 + 1 < 4) w[bit / 64 + 1] |= x >> (64 - bit % 64);
    }
  }

  static constexpr ModInfo MakeModInfo(const uint64_t* w) {
    // m^-1 mod 2^64 by Newton's iteration, then cut to kB bits.
    uint64_t x = w[0];
    for (int i = 0; i < 6; ++i) x *= 2 - w[0] * x;
    return ModInfo{FromWords(w), static_cast<W>(x) & kMask};
  }

  // kSteps divsteps on the low bits of f and g. zeta = -(delta + 1/2).
  // Returns the new zeta and the matrix t with t [f, g] = 2^kB [f', g'].
  //
  // The batch is cut into kRuns runs of at most kRunMax divsteps, whose
  // matrix entries (at most 2^kRunMax in magnitude) fit in half a word: the
  // rows (u, v) and (q, r) are kept as u + 2^kHalf v and q + 2^kHalf r, and
  // negation, addition and doubling act on both halves at once, which saves
  // a third of the operations per divstep. The runs' matrices are then
  // multiplied; every partial product is the transition of its divsteps, so
  // its entries stay below 2^kSteps.
  static constexpr int kHalf = 4 * static_cast<int>(sizeof(W));
  static constexpr int kRunMax = kHalf - 2;
  static constexpr int kRuns = (L::kSteps + kRunMax - 1) / kRunMax;

  static S Divsteps(S zeta, W f0, W g0, Matrix* t) {
    W f = f0, g = g0;
    W m[4];  // u, v, q, r of the product so far, as unsigned words
    zeta = Runs<0>(zeta, &f, &g, m);
    // Scaled from 2^kSteps to 2^kB.
    constexpr int kScale = kB - L::kSteps;
    t->u = static_cast<S>(static_cast<W>(m[0] << kScale));
    t->v = static_cast<S>(static_cast<W>(m[1] << kScale));
    t->q = static_cast<S>(static_cast<W>(m[2] << kScale));
    t->r = static_cast<S>(static_cast<W>(m[3] << kScale));
    return zeta;
  }

  // Run kRun and the ones after it; m = the product of the runs' matrices.
  // Runs are kSteps / kRuns divsteps long, the last ones one longer for the
  // remainder.
  template <int kRun>
  static S Runs(S zeta, W* f, W* g, W* m) {
    constexpr int kLength = L::kSteps / kRuns + (kRun >= kRuns - L::kSteps % kRuns ? 1 : 0);
    static_assert(kLength <= kRunMax, "a run's matrix entries must fit in half a word");
    Matrix b;
    zeta = PackedDivsteps<kLength>(zeta, f, g, &b);
    const W bu = static_cast<W>(b.u), bv = static_cast<W>(b.v), bq = static_cast<W>(b.q), br = static_cast<W>(b.r);
    if constexpr (kRun == 0) {
      m[0] = bu;
      m[1] = bv;
      m[2] = bq;
      m[3] = br;
    } else {
      const W u = m[0], v = m[1], q = m[2], r = m[3];
      m[0] = static_cast<W>(bu * u + bv * q);
      m[1] = static_cast<W>(bu * v + bv * r);
      m[2] = static_cast<W>(bq * u + br * q);
      m[3] = static_cast<W>(bq * v + br * r);
    }
    if constexpr (kRun + 1 < kRuns) zeta = Runs<kRun + 1>(zeta, f, g, m);
    return zeta;
  }

  // Hides a mask's value from the optimiser, which then cannot turn the
  // selects made with it into branches.
  static W Opaque(W x) {
#if defined(__GNUC__) || defined(__clang__)
    __asm__("" : "+r"(x));
    return x;
#else
    volatile W v = x;
    return v;
#endif
  }

  // kLength divsteps on f and g (updated in place) with the matrix entries
  // packed in pairs; the matrix t is 2^kLength times the transition.
  template <int kLength>
  static S PackedDivsteps(S zeta, W* f_io, W* g_io, Matrix* t) {
    W f = *f_io, g = *g_io;
    W uv = 1, qr = static_cast<W>(W{1} << kHalf);  // u = r = 1, v = q = 0
    for (int i = 0; i < kLength; ++i) {
      // Masks for zeta < 0 and for g odd.
      W mask1 = Opaque(static_cast<W>(zeta >> (8 * sizeof(S) - 1)));
      const W mask2 = Opaque(static_cast<W>(0 - (g & 1)));
      // x, y = f, (u, v), negated when zeta < 0; added to g, (q, r) when g
      // is odd. The swap step (both conditions) also sets zeta = -zeta - 2.
      const W x = static_cast<W>((f ^ mask1) - mask1), y = static_cast<W>((uv ^ mask1) - mask1);
      const W swap = static_cast<W>(mask1 & mask2);
      // On the swap step f, u, v take the old g, q, r (f + (g - f) = g):
      // a select that does not wait for the new g.
      f = static_cast<W>(f ^ ((f ^ g) & swap));
      uv = static_cast<W>(uv ^ ((uv ^ qr) & swap));
      g = static_cast<W>(g + (x & mask2));
      qr = static_cast<W>(qr + (y & mask2));
      zeta = static_cast<S>((zeta ^ static_cast<S>(swap)) - 1);
      g = static_cast<W>(g >> 1);
      uv = static_cast<W>(uv << 1);
    }
    *f_io = f;
    *g_io = g;
    // Unpack: the low half is a signed value, the high half what remains.
    t->u = LowHalf(uv);
    t->v = static_cast<S>(static_cast<S>(uv - static_cast<W>(t->u)) >> kHalf);
    t->q = LowHalf(qr);
    t->r = static_cast<S>(static_cast<S>(qr - static_cast<W>(t->q)) >> kHalf);
    return zeta;
  }

  static S LowHalf(W x) {
    // Sign-extends the low kHalf bits without a signed overflow.
    const W low = static_cast<W>(x & (static_cast<W>(~W{0}) >> kHalf));
    const W sign = static_cast<W>(W{1} << (kHalf - 1));
    return static_cast<S>(static_cast<S>(low ^ sign) - static_cast<S>(sign));
  }

  // [d, e] = (t [d, e] + m [md, me]) / 2^kB, with md, me chosen to clear
  // the low kB bits; keeps d, e in (-2m, m).
  static void UpdateDe(Signed* d, Signed* e, const Matrix& t, const ModInfo& mi) {
    const Signed din = *d, ein = *e;
    const S u = t.u, v = t.v, q = t.q, r = t.r;
    // md, me start as [u, q] if d < 0 plus [v, r] if e < 0.
    const S sd = static_cast<S>(din.v[kN - 1] >> (8 * sizeof(S) - 1));
    const S se = static_cast<S>(ein.v[kN - 1] >> (8 * sizeof(S) - 1));
    S md = static_cast<S>((u & sd) + (v & se));
    S me = static_cast<S>((q & sd) + (r & se));
    D cd = static_cast<D>(u) * din.v[0] + static_cast<D>(v) * ein.v[0];
    D ce = static_cast<D>(q) * din.v[0] + static_cast<D>(r) * ein.v[0];
    // Correct md, me so that the low kB bits of t [d, e] + m [md, me] vanish.
    md = static_cast<S>(md - static_cast<S>((mi.m_inv * static_cast<W>(cd) + static_cast<W>(md)) & kMask));
    me = static_cast<S>(me - static_cast<S>((mi.m_inv * static_cast<W>(ce) + static_cast<W>(me)) & kMask));
    cd += static_cast<D>(mi.m.v[0]) * md;
    ce += static_cast<D>(mi.m.v[0]) * me;
    cd >>= kB;
    ce >>= kB;
    VEMO_SM2_UNROLL
    for (int i = 1; i < kN; ++i) {
      cd += static_cast<D>(u) * din.v[i] + static_cast<D>(v) * ein.v[i] + static_cast<D>(mi.m.v[i]) * md;
      ce += static_cast<D>(q) * din.v[i] + static_cast<D>(r) * ein.v[i] + static_cast<D>(mi.m.v[i]) * me;
      d->v[i - 1] = static_cast<S>(static_cast<W>(cd) & kMask);
      e->v[i - 1] = static_cast<S>(static_cast<W>(ce) & kMask);
      cd >>= kB;
      ce >>= kB;
    }
    d->v[kN - 1] = static_cast<S>(cd);
    e->v[kN - 1] = static_cast<S>(ce);
  }

  // [f, g] = t [f, g] / 2^kB (exact).
  static void UpdateFg(Signed* f, Signed* g, const Matrix& t) {
    const Signed fin = *f, gin = *g;
    const S u = t.u, v = t.v, q = t.q, r = t.r;
    D cf = static_cast<D>(u) * fin.v[0] + static_cast<D>(v) * gin.v[0];
    D cg = static_cast<D>(q) * fin.v[0] + static_cast<D>(r) * gin.v[0];
    cf >>= kB;
    cg >>= kB;
    VEMO_SM2_UNROLL
    for (int i = 1; i < kN; ++i) {
      cf += static_cast<D>(u) * fin.v[i] + static_cast<D>(v) * gin.v[i];
      cg += static_cast<D>(q) * fin.v[i] + static_cast<D>(r) * gin.v[i];
      f->v[i - 1] = static_cast<S>(static_cast<W>(cf) & kMask);
      g->v[i - 1] = static_cast<S>(static_cast<W>(cg) & kMask);
      cf >>= kB;
      cg >>= kB;
    }
    f->v[kN - 1] = static_cast<S>(cf);
    g->v[kN - 1] = static_cast<S>(cg);
  }

  // d in (-2m, m) to d * sign(f) mod m in [0, m), without branches.
  static void Normalize(Signed* d, S f_sign, const ModInfo& mi) {
    constexpr int kTop = 8 * sizeof(S) - 1;
    S r[kN];
    for (int i = 0; i < kN; ++i) r[i] = d->v[i];
    // Add m when d < 0, then negate when f < 0: now in (-m, m).
    volatile S cond_add = static_cast<S>(r[kN - 1] >> kTop);
    for (int i = 0; i < kN; ++i) r[i] = static_cast<S>(r[i] + (mi.m.v[i] & cond_add));
    volatile S cond_negate = static_cast<S>(f_sign >> kTop);
    for (int i = 0; i < kN; ++i) r[i] = static_cast<S>((r[i] ^ cond_negate) - cond_negate);
    for (int i = 0; i + 1 < kN; ++i) {
      r[i + 1] = static_cast<S>(r[i + 1] + (r[i] >> kB));
      r[i] = static_cast<S>(r[i] & static_cast<S>(kMask));
    }
    // Add m again when still negative: now in [0, m).
    cond_add = static_cast<S>(r[kN - 1] >> kTop);
    for (int i = 0; i < kN; ++i) r[i] = static_cast<S>(r[i] + (mi.m.v[i] & cond_add));
    for (int i = 0; i + 1 < kN; ++i) {
      r[i + 1] = static_cast<S>(r[i + 1] + (r[i] >> kB));
      r[i] = static_cast<S>(r[i] & static_cast<S>(kMask));
    }
    for (int i = 0; i < kN; ++i) d->v[i] = r[i];
  }

  // out = x^-1 mod m for x < m (little-endian 64-bit words); 0 for x = 0.
  static void Inverse(const uint64_t* x, const ModInfo& mi, uint64_t* out) {
    Signed d{}, e{}, f = mi.m, g = FromWords(x);
    e.v[0] = 1;
    S zeta = -1;  // delta = 1/2
    for (int i = 0; i < L::kBatches; ++i) {
      Matrix t{};
      zeta = Divsteps(zeta, static_cast<W>(f.v[0]), static_cast<W>(g.v[0]), &t);
      UpdateDe(&d, &e, t, mi);
      UpdateFg(&f, &g, t);
    }
    Normalize(&d, f.v[kN - 1], mi);
    ToWords(d, out);
  }
};

}  // namespace vemo::sm2::ec::safegcd

#endif  // VEMO_SM2_CURVE_INVERSE_H
