// Constant-time modular inversion by Bernstein and Yang's "safegcd" divsteps,
// for 256-bit odd moduli and 64-bit limbs (it needs a 128-bit integer).
// About five times fewer instructions than Fermat's a^(m-2).
//
// Numbers are held as five signed 62-bit limbs (value = sum v_i 2^(62 i),
// limbs 0..3 in [0, 2^62), limb 4 signed). The inverse of x mod m runs
// 590 divsteps on (f, g) = (m, x), ten batches of 59: each batch works on the
// low 64 bits of f and g only and yields a 2x2 matrix t (scaled by 2^62),
// which is then applied to the full f, g and to the Bezout coefficients d, e
// (kept mod m by adding multiples of m that clear their low 62 bits). At the
// end g = 0, f = +-1 and d = +-x^-1; d is normalised into [0, m).
//
// Every step is straight-line code on masks; the number of divsteps is fixed
// (590 suffices for 256-bit inputs), so timing does not depend on x.
#ifndef VEMO_GM_SM2_INVERSE_H
#define VEMO_GM_SM2_INVERSE_H

#include <cstdint>

#if defined(__SIZEOF_INT128__)

namespace vemo::sm2::ec::safegcd {

__extension__ typedef __int128 I128;

struct Signed62 {
  int64_t v[5];
};

struct Matrix {
  int64_t u, v, q, r;
};

constexpr uint64_t kM62 = UINT64_MAX >> 2;

// m as Signed62 and m^-1 mod 2^62.
struct ModInfo {
  Signed62 m;
  uint64_t m_inv62;
};

constexpr Signed62 FromWords(const uint64_t* w) {
  return Signed62{{static_cast<int64_t>(w[0] & kM62), static_cast<int64_t>((w[0] >> 62 | w[1] << 2) & kM62),
                   static_cast<int64_t>((w[1] >> 60 | w[2] << 4) & kM62),
                   static_cast<int64_t>((w[2] >> 58 | w[3] << 6) & kM62), static_cast<int64_t>(w[3] >> 56)}};
}

// For a normalised value (all limbs in [0, 2^62), below 2^256).
inline void ToWords(const Signed62& a, uint64_t* w) {
  const uint64_t v0 = static_cast<uint64_t>(a.v[0]), v1 = static_cast<uint64_t>(a.v[1]),
                 v2 = static_cast<uint64_t>(a.v[2]), v3 = static_cast<uint64_t>(a.v[3]),
                 v4 = static_cast<uint64_t>(a.v[4]);
  w[0] = v0 | v1 << 62;
  w[1] = v1 >> 2 | v2 << 60;
  w[2] = v2 >> 4 | v3 << 58;
  w[3] = v3 >> 6 | v4 << 56;
}

constexpr ModInfo MakeModInfo(const uint64_t* w) {
  // m^-1 mod 2^64 by Newton's iteration, then cut to 62 bits.
  uint64_t x = w[0];
  for (int i = 0; i < 6; ++i) x *= 2 - w[0] * x;
  return ModInfo{FromWords(w), x & kM62};
}

// 59 divsteps on the low bits of f and g. zeta = -(delta + 1/2). Returns
// the new zeta and the matrix, scaled so that t [f, g] = 2^62 [f', g'].
inline int64_t Divsteps59(int64_t zeta, uint64_t f0, uint64_t g0, Matrix* t) {
  // u, v, q, r start as 8 times the identity (8 = 2^62 / 2^59); they are
  // signed values in [-2^62, 2^62] kept as unsigned words so that the left
  // shifts are defined.
  uint64_t u = 8, v = 0, q = 0, r = 8;
  uint64_t f = f0, g = g0;
  for (int i = 3; i < 62; ++i) {
    // Masks for zeta < 0 and for g odd; volatile keeps the compiler from
    // turning the selects below into branches.
    volatile uint64_t c1 = static_cast<uint64_t>(zeta >> 63);
    volatile uint64_t c2 = 0 - (g & 1);
    uint64_t mask1 = c1;
    const uint64_t mask2 = c2;
    // x, y, z = f, u, v, negated when zeta < 0.
    const uint64_t x = (f ^ mask1) - mask1, y = (u ^ mask1) - mask1, z = (v ^ mask1) - mask1;
    // g, q, r += x, y, z when g is odd.
    g += x & mask2;
    q += y & mask2;
    r += z & mask2;
    // Both conditions: zeta = -zeta - 2 and f, u, v += g, q, r (the swap
    // step); otherwise zeta = zeta - 1.
    mask1 &= mask2;
    zeta = (zeta ^ static_cast<int64_t>(mask1)) - 1;
    f += g & mask1;
    u += q & mask1;
    v += r & mask1;
    g >>= 1;
    u <<= 1;
    v <<= 1;
  }
  t->u = static_cast<int64_t>(u);
  t->v = static_cast<int64_t>(v);
  t->q = static_cast<int64_t>(q);
  t->r = static_cast<int64_t>(r);
  return zeta;
}

// [d, e] = (t [d, e] + m [md, me]) / 2^62, with md, me chosen to clear the
// low 62 bits; keeps d, e in (-2m, m).
inline void UpdateDe(Signed62* d, Signed62* e, const Matrix& t, const ModInfo& mi) {
  const int64_t d0 = d->v[0], d1 = d->v[1], d2 = d->v[2], d3 = d->v[3], d4 = d->v[4];
  const int64_t e0 = e->v[0], e1 = e->v[1], e2 = e->v[2], e3 = e->v[3], e4 = e->v[4];
  const int64_t u = t.u, v = t.v, q = t.q, r = t.r;
  // md, me start as [u, q] if d < 0 plus [v, r] if e < 0.
  const int64_t sd = d4 >> 63, se = e4 >> 63;
  int64_t md = (u & sd) + (v & se);
  int64_t me = (q & sd) + (r & se);
  I128 cd = static_cast<I128>(u) * d0 + static_cast<I128>(v) * e0;
  I128 ce = static_cast<I128>(q) * d0 + static_cast<I128>(r) * e0;
  // Correct md, me so that the low 62 bits of t [d, e] + m [md, me] vanish.
  md -= static_cast<int64_t>((mi.m_inv62 * static_cast<uint64_t>(cd) + static_cast<uint64_t>(md)) & kM62);
  me -= static_cast<int64_t>((mi.m_inv62 * static_cast<uint64_t>(ce) + static_cast<uint64_t>(me)) & kM62);
  cd += static_cast<I128>(mi.m.v[0]) * md;
  ce += static_cast<I128>(mi.m.v[0]) * me;
  cd >>= 62;
  ce >>= 62;
  const int64_t dl[5] = {d0, d1, d2, d3, d4}, el[5] = {e0, e1, e2, e3, e4};
  for (int i = 1; i < 5; ++i) {
    cd += static_cast<I128>(u) * dl[i] + static_cast<I128>(v) * el[i] + static_cast<I128>(mi.m.v[i]) * md;
    ce += static_cast<I128>(q) * dl[i] + static_cast<I128>(r) * el[i] + static_cast<I128>(mi.m.v[i]) * me;
    d->v[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(cd) & kM62);
    e->v[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(ce) & kM62);
    cd >>= 62;
    ce >>= 62;
  }
  d->v[4] = static_cast<int64_t>(cd);
  e->v[4] = static_cast<int64_t>(ce);
}

// [f, g] = t [f, g] / 2^62 (exact).
inline void UpdateFg(Signed62* f, Signed62* g, const Matrix& t) {
  const int64_t u = t.u, v = t.v, q = t.q, r = t.r;
  const Signed62 f_in = *f, g_in = *g;
  I128 cf = static_cast<I128>(u) * f_in.v[0] + static_cast<I128>(v) * g_in.v[0];
  I128 cg = static_cast<I128>(q) * f_in.v[0] + static_cast<I128>(r) * g_in.v[0];
  cf >>= 62;
  cg >>= 62;
  for (int i = 1; i < 5; ++i) {
    cf += static_cast<I128>(u) * f_in.v[i] + static_cast<I128>(v) * g_in.v[i];
    cg += static_cast<I128>(q) * f_in.v[i] + static_cast<I128>(r) * g_in.v[i];
    f->v[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(cf) & kM62);
    g->v[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(cg) & kM62);
    cf >>= 62;
    cg >>= 62;
  }
  f->v[4] = static_cast<int64_t>(cf);
  g->v[4] = static_cast<int64_t>(cg);
}

// d in (-2m, m) to d * sign(f) mod m in [0, m), without branches.
inline void Normalize(Signed62* d, int64_t f_sign, const ModInfo& mi) {
  int64_t r[5] = {d->v[0], d->v[1], d->v[2], d->v[3], d->v[4]};
  // Add m when d < 0, then negate when f < 0: now in (-m, m).
  volatile int64_t cond_add = r[4] >> 63;
  for (int i = 0; i < 5; ++i) r[i] += mi.m.v[i] & cond_add;
  volatile int64_t cond_negate = f_sign >> 63;
  for (int i = 0; i < 5; ++i) r[i] = (r[i] ^ cond_negate) - cond_negate;
  for (int i = 0; i < 4; ++i) {
    r[i + 1] += r[i] >> 62;
    r[i] &= static_cast<int64_t>(kM62);
  }
  // Add m again when still negative: now in [0, m).
  cond_add = r[4] >> 63;
  for (int i = 0; i < 5; ++i) r[i] += mi.m.v[i] & cond_add;
  for (int i = 0; i < 4; ++i) {
    r[i + 1] += r[i] >> 62;
    r[i] &= static_cast<int64_t>(kM62);
  }
  for (int i = 0; i < 5; ++i) d->v[i] = r[i];
}

// out = x^-1 mod m for x < m (little-endian 64-bit words); 0 for x = 0.
inline void Inverse(const uint64_t* x, const ModInfo& mi, uint64_t* out) {
  Signed62 d{{0, 0, 0, 0, 0}}, e{{1, 0, 0, 0, 0}}, f = mi.m, g = FromWords(x);
  int64_t zeta = -1;  // delta = 1/2
  for (int i = 0; i < 10; ++i) {
    Matrix t{};
    zeta = Divsteps59(zeta, static_cast<uint64_t>(f.v[0]), static_cast<uint64_t>(g.v[0]), &t);
    UpdateDe(&d, &e, t, mi);
    UpdateFg(&f, &g, t);
  }
  Normalize(&d, f.v[4], mi);
  ToWords(d, out);
}

}  // namespace vemo::sm2::ec::safegcd

#endif  // __SIZEOF_INT128__
#endif  // VEMO_GM_SM2_INVERSE_H
