// Modular inversion of PUBLIC values by the same divsteps as inverse.h,
// in variable time: runs of zero bits of g are skipped at once, up to six
// bits of g are cancelled per step, and the batches stop as soon as g = 0.
// For the tables made from a public point and for verification, never for a
// value that depends on a secret.
//
// This is the variant with delta starting at 1 (eta = -delta); each batch
// still runs exactly kB divsteps, so its matrix is 2^kB times the
// transition, as the constant-time UpdateDe / UpdateFg / Normalize expect.
#ifndef VEMO_SM2_CURVE_INVERSE_VARTIME_H
#define VEMO_SM2_CURVE_INVERSE_VARTIME_H

#include <cstdint>

#include "sm2/curve/inverse.h"

namespace vemo::sm2::ec::safegcd {

template <typename Limb>
struct InverterVartime {
  using I = Inverter<Limb>;
  using S = typename I::S;
  using W = typename I::W;
  using Signed = typename I::Signed;
  using Matrix = typename I::Matrix;
  using ModInfo = typename I::ModInfo;
  static constexpr int kB = I::kB;
  static constexpr int kN = I::kN;
  static constexpr int kWordBits = 8 * static_cast<int>(sizeof(W));

  // kB divsteps on the low words of f and g (both odd f); returns the new eta.
  static S Divsteps(S eta, W f0, W g0, Matrix* t) {
    W u = 1, v = 0, q = 0, r = 1;  // u, v, q, r as unsigned words: shifts stay defined
    W f = f0, g = g0;
    int i = kB;
    for (;;) {
      // The zero bits at the bottom of g (at most i of them, by the
      // sentinel) are as many divsteps that only halve g.
      const int zeros = CountTrailingZeros(static_cast<W>(g | static_cast<W>(~W{0} << i)));
      g = static_cast<W>(g >> zeros);
      u = static_cast<W>(u << zeros);
      v = static_cast<W>(v << zeros);
      eta = static_cast<S>(eta - zeros);
      i -= zeros;
      if (i == 0) break;
      // Now f and g are odd.
      W m = 0, w = 0;
      if (eta < 0) {
        // The swap step: eta = -eta, (f, g) = (g, -f), and the rows likewise.
        eta = static_cast<S>(-eta);
        W tmp = f;
        f = g;
        g = static_cast<W>(0 - tmp);
        tmp = u;
        u = q;
        q = static_cast<W>(0 - tmp);
        tmp = v;
        v = r;
        r = static_cast<W>(0 - tmp);
        // Cancel up to six low bits of g at once (no more than i, nor eta + 1,
        // after which eta changes sign again): w = -g / f mod 2^6, with
        // f (f^2 - 2) = -1/f mod 2^6 for odd f.
        const int limit = static_cast<int>(eta) + 1 > i ? i : static_cast<int>(eta) + 1;
        m = static_cast<W>((~W{0} >> (kWordBits - limit)) & 63u);
        w = static_cast<W>(f * g * static_cast<W>(f * f - 2)) & m;
      } else {
        // Up to four bits: f + (((f + 1) & 4) << 1) = 1/f mod 2^4 for odd f.
        const int limit = static_cast<int>(eta) + 1 > i ? i : static_cast<int>(eta) + 1;
        m = static_cast<W>((~W{0} >> (kWordBits - limit)) & 15u);
        w = static_cast<W>(f + (((f + 1) & 4) << 1));
        w = static_cast<W>(static_cast<W>(0 - w) * g) & m;
      }
      g = static_cast<W>(g + f * w);
      q = static_cast<W>(q + u * w);
      r = static_cast<W>(r + v * w);
    }
    t->u = static_cast<S>(u);
    t->v = static_cast<S>(v);
    t->q = static_cast<S>(q);
    t->r = static_cast<S>(r);
    return eta;
  }

  static int CountTrailingZeros(W x) {  // x != 0
#if defined(__GNUC__) || defined(__clang__)
    if constexpr (sizeof(W) == 8) {
      return __builtin_ctzll(x);
    } else {
      return __builtin_ctz(x);
    }
#else
    int n = 0;
    for (; (x & 1) == 0; x = static_cast<W>(x >> 1)) ++n;
    return n;
#endif
  }

  // out = x^-1 mod m for a public x < m (little-endian 64-bit words); 0 for
  // x = 0. Falls back to the constant-time inverse if g has not reached 0
  // after kMaxBatches (which the divstep bounds rule out), and returns false
  // then, for the tests.
  static bool Inverse(const uint64_t* x, const ModInfo& mi, uint64_t* out) {
    if ((x[0] | x[1] | x[2] | x[3]) == 0) {
      for (int i = 0; i < 4; ++i) out[i] = 0;
      return true;
    }
    constexpr int kMaxBatches = (2 * 768 + kB - 1) / kB;
    Signed d{}, e{}, f = mi.m, g = I::FromWords(x);
    e.v[0] = 1;
    S eta = -1;  // delta = 1
    for (int batch = 0; batch < kMaxBatches; ++batch) {
      Matrix t{};
      eta = Divsteps(eta, static_cast<W>(f.v[0]), static_cast<W>(g.v[0]), &t);
      I::UpdateDe(&d, &e, t, mi);
      I::UpdateFg(&f, &g, t);
      S any = 0;
      for (int i = 0; i < kN; ++i) any |= g.v[i];
      if (any == 0) {
        I::Normalize(&d, f.v[kN - 1], mi);
        I::ToWords(d, out);
        return true;
      }
    }
    I::Inverse(x, mi, out);
    return false;
  }
};

}  // namespace vemo::sm2::ec::safegcd

#endif  // VEMO_SM2_CURVE_INVERSE_VARTIME_H
