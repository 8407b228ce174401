// Points of the SM2 curve y^2 = x^3 - 3x + b over GF(p) in Jacobian
// coordinates: (X : Y : Z) stands for the affine point (X/Z^2, Y/Z^3), and any
// Z = 0 stands for the point at infinity. Coordinates are in Montgomery form.
//
// The formulas are the usual a = -3 ones. Plain Add and MixedAdd are not
// defined for P + P, P + (-P) or an operand at infinity; the *Complete
// variants handle every case with constant-time selects, and the *Vartime
// variants (public inputs only) with branches.
#ifndef VEMO_SM2_CURVE_POINT_H
#define VEMO_SM2_CURVE_POINT_H

#include <cstdint>

#include "sm2/curve/field.h"

namespace vemo::sm2::ec {

// Curve constants as little-endian 64-bit words.
//   b  = 28E9FA9E 9D9F5E34 4D5A9E4B CF6509A7 F39789F5 15AB8F92 DDBCBD41 4D940E93
//   xG = 32C4AE2C 1F198119 5F990446 6A39C994 8FE30BBF F2660BE1 715A4589 334C74C7
//   yG = BC3736A2 F4F6779C 59BDCEE3 6B692153 D0A9877C C62A4740 02DF32E5 2139F0A0
constexpr uint64_t kCurveB[4] = {0xDDBCBD414D940E93, 0xF39789F515AB8F92, 0x4D5A9E4BCF6509A7, 0x28E9FA9E9D9F5E34};
constexpr uint64_t kBaseX[4] = {0x715A4589334C74C7, 0x8FE30BBFF2660BE1, 0x5F9904466A39C994, 0x32C4AE2C1F198119};
constexpr uint64_t kBaseY[4] = {0x02DF32E52139F0A0, 0xD0A9877CC62A4740, 0x59BDCEE36B692153, 0xBC3736A2F4F6779C};

template <typename Limb>
struct Affine {
  U256<Limb> x, y;
};

template <typename Limb>
struct Jacobian {
  U256<Limb> X, Y, Z;
};

template <typename Limb, Isa I = Isa::kBase>
struct Point {
  using F = Fp<Limb, I>;
  using U = U256<Limb>;
  using A = Affine<Limb>;
  using J = Jacobian<Limb>;

  static constexpr U kB = F::ToMont(FromWords64<Limb>(kCurveB));

  static constexpr J Infinity() { return J{F::kOne, F::kOne, U{}}; }
  static constexpr J FromAffine(const A& a) { return J{a.x, a.y, F::kOne}; }
  static constexpr Limb IsInfinity(const J& p) { return CtIsZero(p.Z); }

  static constexpr J Select(Limb mask, const J& a, const J& b) {
    return J{ec::Select(mask, a.X, b.X), ec::Select(mask, a.Y, b.Y), ec::Select(mask, a.Z, b.Z)};
  }

  // 2P (4M + 4S), returned scaled by 1/2: (X3 / 4, Y3 / 8, Z3 / 2) of the
  // usual formulas, which is the same point. With h = alpha / 2 =
  // 3/2 (X - Z^2)(X + Z^2): X' = h^2 - 2 beta, Y' = h (beta - X') - Y^4,
  // Z' = Y Z, so that no small multiple but one halving and one doubling
  // is left. Stays at infinity when Z = 0, and the curve has no point of
  // order 2, so it is right for every input.
  static constexpr J Double(const J& p) {
    J r{};
    DoubleTo(p, r);
    return r;
  }

  // The same written into r, which must not be p (declared __restrict: the
  // compiler may then keep p's limbs in registers past the stores to r, which
  // the 32-bit limbs need). Loops that double in place alternate two points
  // with this instead of copying each result back: the copy reads in 16
  // bytes what the doubling has just stored in 8, which the processor cannot
  // forward from the store buffer.
  static constexpr void DoubleTo(const J& p, J& __restrict r) {
    // (The order of the steps is the fastest measured: the long chain through
    // t and h starts early, and Y^4 is ready before it is needed.)
    const U delta = F::Sqr(p.Z);  // Z^2
    const U gamma = F::Sqr(p.Y);  // Y^2
    const U t = F::Mul(F::Sub(p.X, delta), F::Add(p.X, delta));
    const U beta = F::Mul(p.X, gamma);               // X Y^2
    const U h = F::Add(t, F::Half(t));               // 3/2 (X^2 - Z^4) = (3X^2 + a Z^4) / 2
    const U y4 = F::Sqr(gamma);                      // Y^4
    r.X = F::Sub(F::Sub(F::Sqr(h), beta), beta);     // h^2 - 2 beta (two subtractions cost less than 2 beta)
    r.Z = F::Mul(p.Y, p.Z);                          // Y Z
    r.Y = F::Sub(F::Mul(h, F::Sub(beta, r.X)), y4);  // h (beta - X') - Y^4
  }

  // P + Q with Q affine (8M + 3S). Sets h_zero / r_zero to masks of
  // H = U2 - X1 = 0 and R = S2 - Y1 = 0 (both zero: P = Q).
  static constexpr J MixedAdd(const J& p, const A& q, Limb* h_zero, Limb* r_zero) {
    J out{};
    MixedAddTo<false>(p, q, 0, out, h_zero, r_zero);
    return out;
  }

  // The same written into out, which must not be p; with kKeep, out is p
  // itself where the mask keep is all ones. (The scalar multiplications
  // choose between P and P + Q this way, on the sum still in registers,
  // rather than reading back the sum just stored: see DoubleTo.)
  template <bool kKeep>
  static constexpr void MixedAddTo(const J& p, const A& q, Limb keep, J& __restrict out, Limb* h_zero, Limb* r_zero) {
    // Ordered as in Double: each long chain starts as soon as its inputs are
    // there, and the products off it fill the gaps.
    const U z1z1 = F::Sqr(p.Z);
    const U u2 = F::Mul(q.x, z1z1);      // x2 Z1^2
    const U z1z1z1 = F::Mul(p.Z, z1z1);  // Z1^3
    const U h = F::Sub(u2, p.X);
    const U s2 = F::Mul(q.y, z1z1z1);  // y2 Z1^3
    const U hh = F::Sqr(h);
    const U rr = F::Sub(s2, p.Y);
    const U hhh = F::Mul(h, hh);
    const U v = F::Mul(p.X, hh);
    const U rr2 = F::Sqr(rr);
    const U y1hhh = F::Mul(p.Y, hhh);
    const U x3 = F::Sub(F::Sub(F::Sub(rr2, hhh), v), v);    // X3 = R^2 - H^3 - 2 X1 H^2
    const U z3 = F::Mul(p.Z, h);                            // Z3 = Z1 H
    const U y3 = F::Sub(F::Mul(rr, F::Sub(v, x3)), y1hhh);  // Y3 = R (X1 H^2 - X3) - Y1 H^3
    *h_zero = CtIsZero(h);
    *r_zero = CtIsZero(rr);
    if constexpr (kKeep) {
      out.X = ec::Select(keep, p.X, x3);
      out.Y = ec::Select(keep, p.Y, y3);
      out.Z = ec::Select(keep, p.Z, z3);
    } else {
      (void)keep;
      out.X = x3;
      out.Y = y3;
      out.Z = z3;
    }
  }

  // P + Q, both Jacobian (12M + 4S), with the same masks as MixedAdd.
  static constexpr J Add(const J& p, const J& q, Limb* h_zero, Limb* r_zero) {
    // Ordered for speed as MixedAdd.
    const U z1z1 = F::Sqr(p.Z);
    const U z2z2 = F::Sqr(q.Z);
    const U u2 = F::Mul(q.X, z1z1);  // X2 Z1^2
    const U u1 = F::Mul(p.X, z2z2);  // X1 Z2^2
    const U z1z1z1 = F::Mul(p.Z, z1z1);
    const U z2z2z2 = F::Mul(q.Z, z2z2);
    const U h = F::Sub(u2, u1);
    const U s2 = F::Mul(q.Y, z1z1z1);  // Y2 Z1^3
    const U s1 = F::Mul(p.Y, z2z2z2);  // Y1 Z2^3
    const U hh = F::Sqr(h);
    const U rr = F::Sub(s2, s1);
    const U z1z2 = F::Mul(p.Z, q.Z);
    const U hhh = F::Mul(h, hh);
    const U v = F::Mul(u1, hh);
    const U rr2 = F::Sqr(rr);
    J out{};
    out.X = F::Sub(F::Sub(rr2, hhh), F::Add(v, v));  // X3 = R^2 - H^3 - 2 U1 H^2
    const U s1hhh = F::Mul(s1, hhh);
    out.Z = F::Mul(z1z2, h);                              // Z3 = Z1 Z2 H
    out.Y = F::Sub(F::Mul(rr, F::Sub(v, out.X)), s1hhh);  // Y3 = R (U1 H^2 - X3) - S1 H^3
    *h_zero = CtIsZero(h);
    *r_zero = CtIsZero(rr);
    return out;
  }

  // P + Q for every P and Q, in constant time: the sum formula, with 2P taken
  // when P = Q, and the other operand when one is at infinity. (P = -Q needs
  // nothing: H = 0 there makes Z3 = 0.)
  static constexpr J AddComplete(const J& p, const J& q) {
    Limb h_zero = 0, r_zero = 0;
    J sum = Add(p, q, &h_zero, &r_zero);
    sum = Select(h_zero & r_zero, Double(p), sum);
    sum = Select(IsInfinity(p), q, sum);
    return Select(IsInfinity(q), p, sum);
  }

  // The same with Q affine; q_infinity is a mask saying Q stands for infinity.
  static constexpr J MixedAddComplete(const J& p, const A& q, Limb q_infinity) {
    Limb h_zero = 0, r_zero = 0;
    const J qj = FromAffine(q);
    J sum = MixedAdd(p, q, &h_zero, &r_zero);
    sum = Select(h_zero & r_zero, Double(qj), sum);
    sum = Select(IsInfinity(p), qj, sum);
    return Select(q_infinity, p, sum);
  }

  // Variable-time sums for public points.
  static J AddVartime(const J& p, const J& q) {
    if (IsInfinity(p)) return q;
    if (IsInfinity(q)) return p;
    Limb h_zero = 0, r_zero = 0;
    const J sum = Add(p, q, &h_zero, &r_zero);
    if (h_zero) return r_zero ? Double(p) : Infinity();
    return sum;
  }
  static J MixedAddVartime(const J& p, const A& q) {
    J out{};
    MixedAddVartimeTo(p, q, out);
    return out;
  }
  // The same written into out, which must not be p.
  static void MixedAddVartimeTo(const J& p, const A& q, J& __restrict out) {
    if (IsInfinity(p)) {
      out = FromAffine(q);
      return;
    }
    Limb h_zero = 0, r_zero = 0;
    MixedAddTo<false>(p, q, 0, out, &h_zero, &r_zero);
    if (h_zero) out = r_zero ? Double(FromAffine(q)) : Infinity();
  }

  static constexpr J Negate(const J& p) { return J{p.X, F::Neg(p.Y), p.Z}; }

  // Affine coordinates (X/Z^2, Y/Z^3), still in Montgomery form; (0, 0) for
  // infinity (the inverse of 0 is 0). Constant time.
  static constexpr A ToAffine(const J& p) { return AffineByInverseZ(p, F::Inv(p.Z)); }

  // (X/Z^2, Y/Z^3) from zinv = 1/Z, however that was found (1S + 3M).
  static constexpr A AffineByInverseZ(const J& p, const U& zinv) {
    const U zinv2 = F::Sqr(zinv);
    return A{F::Mul(p.X, zinv2), F::Mul(p.Y, F::Mul(zinv, zinv2))};
  }

  // y^2 = x^3 - 3x + b, for affine coordinates in Montgomery form.
  static constexpr Limb IsOnCurve(const A& a) {
    const U x3 = F::Mul(F::Sqr(a.x), a.x);
    const U three_x = F::Add(F::Add(a.x, a.x), a.x);
    const U rhs = F::Add(F::Sub(x3, three_x), kB);
    return CtEqual(F::Sqr(a.y), rhs);
  }
};

}  // namespace vemo::sm2::ec

#endif  // VEMO_SM2_CURVE_POINT_H
