// The SM2 curve's arithmetic as the protocol code uses it: point
// multiplications and arithmetic mod the group order n on 32-byte big-endian
// values. The library's own field and point code (field.h, point.h,
// scalar_mult.h) does the work, with nothing from OpenSSL.
//
// Secret inputs (the scalars of MulBase, MulPoint and the Scalar* functions)
// are handled in constant time. Outputs are always written.
#ifndef VEMO_SM2_CURVE_CURVE_H
#define VEMO_SM2_CURVE_CURVE_H

#include <cstdint>

namespace vemo::sm2::ec {

// Public: x < p, y < p and (x, y) on the curve.
bool IsValidPoint(const uint8_t x[32], const uint8_t y[32]);

// (x, y) = k G for a secret k (any 256-bit value, used mod n). False, with
// x and y zeroed, exactly when k = 0 mod n.
bool MulBase(const uint8_t k[32], uint8_t x[32], uint8_t y[32]);

// (x, y) = k P for a secret k (used mod n) and a valid point P. False, with x
// and y zeroed, exactly when k P is the point at infinity.
bool MulPoint(const uint8_t k[32], const uint8_t px[32], const uint8_t py[32], uint8_t x[32], uint8_t y[32]);

// x = the x-coordinate of s G + t P for public s, t (used mod n) and a valid
// point P; variable time. False, with x zeroed, at infinity.
bool MulBaseAddVartime(const uint8_t s[32], const uint8_t t[32], const uint8_t px[32], const uint8_t py[32],
                       uint8_t x[32]);

// Scalars mod n, in constant time. Inputs may be any 256-bit value and are
// reduced mod n first; outputs are below n. out may alias an input.
void ScalarReduce(const uint8_t a[32], uint8_t out[32]);
void ScalarAdd(const uint8_t a[32], const uint8_t b[32], uint8_t out[32]);  // a + b
void ScalarSub(const uint8_t a[32], const uint8_t b[32], uint8_t out[32]);  // a - b
void ScalarMul(const uint8_t a[32], const uint8_t b[32], uint8_t out[32]);  // a * b
void ScalarInv(const uint8_t a[32], uint8_t out[32]);                       // a^-1; 0 maps to 0
bool ScalarIsZero(const uint8_t a[32]);                                     // a = 0 mod n
bool ScalarInSignRange(const uint8_t a[32]);                                // 1 <= a <= n - 2, a as given (not reduced)

// The limb width in use, 32 or 64 (for benchmarks and reports).
int LimbBits();

// How the 64-bit limbs multiply mod p on x86-64: chosen for each call from
// the processor's features (frame/cpu.h): mulx/adcx/adox where it has BMI2
// and ADX. The tests hide those features to run the other code, and the
// constant-time check claims them, because memcheck's virtual processor
// hides ADX while running it.
bool UsesAdx();               // whether the operations now run the mulx/adx code
const char* ArithPathName();  // "32-bit limbs", "64-bit limbs", "64-bit limbs, mulx/adx"

}  // namespace vemo::sm2::ec

#endif  // VEMO_SM2_CURVE_CURVE_H
