// The SM2 curve interface over the library's limb width.
#include "sm2/curve/curve.h"

#include "sm2/curve/scalar_mult.h"

namespace vemo::sm2::ec {

namespace {

using C = Curve<DefaultLimb>;

#if defined(VEMO_SM2_X64) && !defined(VEMO_SM2_LIMB32)
// The 64-bit limbs on x86-64 take mulx/adcx/adox where the processor has
// BMI2 and ADX (every x86-64 processor since about 2015); the choice is made
// once per call, for the whole operation.
using CAdx = Curve<DefaultLimb, Isa::kAdx>;
#  define VEMO_SM2_DISPATCH(call) (UsesAdx() ? CAdx::call : C::call)
#else
#  define VEMO_SM2_DISPATCH(call) (C::call)
#endif

}  // namespace

bool UsesAdx() {
#if defined(VEMO_SM2_X64) && !defined(VEMO_SM2_LIMB32)
  return DetectIsa() == Isa::kAdx;
#else
  return false;
#endif
}

bool IsValidPoint(const uint8_t x[32], const uint8_t y[32]) { return C::IsValidPoint(x, y); }

bool MulBase(const uint8_t k[32], uint8_t x[32], uint8_t y[32]) { return VEMO_SM2_DISPATCH(MulBase(k, x, y)); }

bool MulPoint(const uint8_t k[32], const uint8_t px[32], const uint8_t py[32], uint8_t x[32], uint8_t y[32]) {
  return VEMO_SM2_DISPATCH(MulPoint(k, px, py, x, y));
}

bool MulBaseAddVartime(const uint8_t s[32], const uint8_t t[32], const uint8_t px[32], const uint8_t py[32],
                       uint8_t x[32]) {
  return VEMO_SM2_DISPATCH(MulBaseAddVartime(s, t, px, py, x));
}

#undef VEMO_SM2_DISPATCH

void ScalarReduce(const uint8_t a[32], uint8_t out[32]) { C::ScalarReduce(a, out); }
void ScalarAdd(const uint8_t a[32], const uint8_t b[32], uint8_t out[32]) { C::ScalarAdd(a, b, out); }
void ScalarSub(const uint8_t a[32], const uint8_t b[32], uint8_t out[32]) { C::ScalarSub(a, b, out); }
void ScalarMul(const uint8_t a[32], const uint8_t b[32], uint8_t out[32]) { C::ScalarMul(a, b, out); }
void ScalarInv(const uint8_t a[32], uint8_t out[32]) { C::ScalarInv(a, out); }
bool ScalarIsZero(const uint8_t a[32]) { return C::ScalarIsZero(a); }
bool ScalarInSignRange(const uint8_t a[32]) { return C::ScalarInSignRange(a); }

int LimbBits() { return static_cast<int>(8 * sizeof(DefaultLimb)); }

const char* ArithPathName() {
  if (UsesAdx()) return "64-bit limbs, mulx/adx";
  return sizeof(DefaultLimb) == 8 ? "64-bit limbs" : "32-bit limbs";
}

}  // namespace vemo::sm2::ec
