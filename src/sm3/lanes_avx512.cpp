// Eight and sixteen SM3 compressions side by side with AVX-512.
#include "sm3/lanes_x86.h"

#if VEMO_SM3_LANES_AVX2

namespace vemo::sm3 {

using namespace lanes_avx2;

// The same compression with AVX-512: one rotation instruction for each
// x <<< n, and the three-input logic instruction for FF, GG and the
// three-way XORs of P0 and P1, which shortens each round's dependency chain
// as well as its instruction count. Compiled twice: on the 256-bit vectors of
// eight lanes (VL), and on 512-bit vectors of sixteen. The rounds are the
// AVX2 form's own macros, with these operations in place of its.
#  define VEMO_SM3_AVX512_TARGET __attribute__((target("avx2,avx512f,avx512vl")))
#  define VEMO_SM3_AVX512_INLINE inline __attribute__((always_inline, target("avx2,avx512f,avx512vl")))
// Truth tables of the three-input logic instruction, bit (x << 2 | y << 1 | z).
constexpr int kXor3 = 0x96;
constexpr int kMajority = 0xE8;
constexpr int kChoose = 0xCA;  // x ? y : z

// Loads, stores, additions and XORs are the AVX2 form's.
namespace avx512_256 {

template <int kN>
VEMO_SM3_AVX512_INLINE V8 Rotl8(V8 x) {
  return _mm256_rol_epi32(x, kN);
}
VEMO_SM3_AVX512_INLINE V8 P0x8(V8 x) { return _mm256_ternarylogic_epi32(x, Rotl8<9>(x), Rotl8<17>(x), kXor3); }
VEMO_SM3_AVX512_INLINE V8 P1x8(V8 x) { return _mm256_ternarylogic_epi32(x, Rotl8<15>(x), Rotl8<23>(x), kXor3); }
VEMO_SM3_AVX512_INLINE V8 FF0x8(V8 x, V8 y, V8 z) { return _mm256_ternarylogic_epi32(x, y, z, kXor3); }
VEMO_SM3_AVX512_INLINE V8 FF1x8(V8 x, V8 y, V8 z) { return _mm256_ternarylogic_epi32(x, y, z, kMajority); }
VEMO_SM3_AVX512_INLINE V8 GG1x8(V8 x, V8 y, V8 z) { return _mm256_ternarylogic_epi32(x, y, z, kChoose); }

VEMO_SM3_AVX512_TARGET void CompressLanes(uint32_t state[8][kLanes], const uint32_t block[16][kLanes]) noexcept {
  VEMO_SM3_LANES_BODY;
}

}  // namespace avx512_256

namespace avx512_512 {

using V8 = __m512i;  // sixteen lanes, under the names of the eight-lane code
VEMO_SM3_AVX512_INLINE V8 Load8(const uint32_t* p) { return _mm512_loadu_si512(p); }
VEMO_SM3_AVX512_INLINE void Store8(uint32_t* p, V8 x) { _mm512_storeu_si512(p, x); }
VEMO_SM3_AVX512_INLINE V8 Add8(V8 x, V8 y) { return _mm512_add_epi32(x, y); }
VEMO_SM3_AVX512_INLINE V8 Xor8(V8 x, V8 y) { return _mm512_xor_si512(x, y); }
VEMO_SM3_AVX512_INLINE V8 Set8(uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
template <int kN>
VEMO_SM3_AVX512_INLINE V8 Rotl8(V8 x) {
  // (The zero-masking form with every lane kept: GCC 12's plain form warns of
  // its own undefined placeholder.)
  return _mm512_maskz_rol_epi32(static_cast<__mmask16>(0xFFFF), x, kN);
}
VEMO_SM3_AVX512_INLINE V8 P0x8(V8 x) { return _mm512_ternarylogic_epi32(x, Rotl8<9>(x), Rotl8<17>(x), kXor3); }
VEMO_SM3_AVX512_INLINE V8 P1x8(V8 x) { return _mm512_ternarylogic_epi32(x, Rotl8<15>(x), Rotl8<23>(x), kXor3); }
VEMO_SM3_AVX512_INLINE V8 FF0x8(V8 x, V8 y, V8 z) { return _mm512_ternarylogic_epi32(x, y, z, kXor3); }
VEMO_SM3_AVX512_INLINE V8 FF1x8(V8 x, V8 y, V8 z) { return _mm512_ternarylogic_epi32(x, y, z, kMajority); }
VEMO_SM3_AVX512_INLINE V8 GG1x8(V8 x, V8 y, V8 z) { return _mm512_ternarylogic_epi32(x, y, z, kChoose); }

VEMO_SM3_AVX512_TARGET void CompressWideLanes(uint32_t state[8][kWideLanes],
                                              const uint32_t block[16][kWideLanes]) noexcept {
  VEMO_SM3_LANES_BODY;
}

}  // namespace avx512_512

}  // namespace vemo::sm3

#endif  // VEMO_SM3_LANES_AVX2
