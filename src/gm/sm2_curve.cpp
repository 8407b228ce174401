// The SM2 curve interface over the library's limb width.
#include "gm/sm2_curve.h"

#include "gm/sm2_scalar_mult.h"

namespace vemo::sm2::ec {

namespace {
using C = Curve<DefaultLimb>;
}  // namespace

bool IsValidPoint(const uint8_t x[32], const uint8_t y[32]) { return C::IsValidPoint(x, y); }

bool MulBase(const uint8_t k[32], uint8_t x[32], uint8_t y[32]) { return C::MulBase(k, x, y); }

bool MulPoint(const uint8_t k[32], const uint8_t px[32], const uint8_t py[32], uint8_t x[32], uint8_t y[32]) {
  return C::MulPoint(k, px, py, x, y);
}

bool MulBaseAddVartime(const uint8_t s[32], const uint8_t t[32], const uint8_t px[32], const uint8_t py[32],
                       uint8_t x[32]) {
  return C::MulBaseAddVartime(s, t, px, py, x);
}

void ScalarReduce(const uint8_t a[32], uint8_t out[32]) { C::ScalarReduce(a, out); }
void ScalarAdd(const uint8_t a[32], const uint8_t b[32], uint8_t out[32]) { C::ScalarAdd(a, b, out); }
void ScalarSub(const uint8_t a[32], const uint8_t b[32], uint8_t out[32]) { C::ScalarSub(a, b, out); }
void ScalarMul(const uint8_t a[32], const uint8_t b[32], uint8_t out[32]) { C::ScalarMul(a, b, out); }
void ScalarInv(const uint8_t a[32], uint8_t out[32]) { C::ScalarInv(a, out); }
bool ScalarIsZero(const uint8_t a[32]) { return C::ScalarIsZero(a); }
bool ScalarInSignRange(const uint8_t a[32]) { return C::ScalarInSignRange(a); }

int LimbBits() { return static_cast<int>(8 * sizeof(DefaultLimb)); }

}  // namespace vemo::sm2::ec
