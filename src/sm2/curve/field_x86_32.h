// Addition and subtraction mod m with eight 32-bit limbs on x86 (32- and
// 64-bit), written with the add-with-carry intrinsics so that compilers emit
// plain adc/sbb chains; the portable form in field.h takes about five
// times the instructions on a 32-bit processor. Same results, checked by
// the tests against the portable code and a model. Straight-line code, no
// branch.
#ifndef VEMO_SM2_CURVE_FIELD_X86_32_H
#define VEMO_SM2_CURVE_FIELD_X86_32_H

#include "sm2/curve/machine.h"

#if defined(VEMO_SM2_X86_32)

#  include <x86intrin.h>

#  include <cstdint>

namespace vemo::sm2::ec::x86_32 {

// r = a + b mod m for a, b < m; m given as eight little-endian limbs.
__attribute__((always_inline)) inline void ModAdd(const uint32_t* a, const uint32_t* b, const uint32_t* m,
                                                  uint32_t* r) {
  uint32_t s[8], d[8];
  unsigned char c = 0, bw = 0;
  for (int i = 0; i < 8; ++i) c = _addcarry_u32(c, a[i], b[i], &s[i]);
  for (int i = 0; i < 8; ++i) bw = _subborrow_u32(bw, s[i], m[i], &d[i]);
  // Keep the sum when it is below m: no carry out, and s - m borrowed.
  const uint32_t keep = 0 - (static_cast<uint32_t>(bw) & (static_cast<uint32_t>(c) ^ 1));
  for (int i = 0; i < 8; ++i) r[i] = (s[i] & keep) | (d[i] & ~keep);
}

// r = a - b mod m for a, b < m: m is added back when the difference borrowed.
__attribute__((always_inline)) inline void ModSub(const uint32_t* a, const uint32_t* b, const uint32_t* m,
                                                  uint32_t* r) {
  uint32_t d[8];
  unsigned char bw = 0, c = 0;
  for (int i = 0; i < 8; ++i) bw = _subborrow_u32(bw, a[i], b[i], &d[i]);
  const uint32_t mask = 0 - static_cast<uint32_t>(bw);
  for (int i = 0; i < 8; ++i) c = _addcarry_u32(c, d[i], m[i] & mask, &r[i]);
}

}  // namespace vemo::sm2::ec::x86_32

#endif  // x86
#endif  // VEMO_SM2_CURVE_FIELD_X86_32_H
