// The lane forms of SM3's compression on x86-64: the operations on
// 256-bit vectors of AVX2 and the rounds as macros over whichever vector
// operations are in scope where they are used (lanes_avx2.cpp, and
// lanes_avx512.cpp with AVX-512's in their place). Not for use outside
// src/sm3/.
#ifndef VEMO_SM3_LANES_X86_H
#define VEMO_SM3_LANES_X86_H

#include "frame/wipe.h"
#include "sm3/rounds.h"

#if VEMO_SM3_LANES_AVX2

namespace vemo::sm3 {

// The eight-lane form: the whole compression, expansion and rounds, on
// 256-bit vectors of eight 32-bit words, one per message, in the order of
// the portable form. AVX2 has no rotation: x <<< n is two shifts and an OR,
// except x <<< 8, which is one byte shuffle. P0 and P1 use it, as
// (x <<< 9) ^ (x <<< 17) = (x ^ (x <<< 8)) <<< 9 and likewise 15 and 23,
// which saves two of their four shifts (the shifts are the busiest units).

#  define VEMO_SM3_AVX2_INLINE inline __attribute__((always_inline, target("avx2")))

namespace lanes_avx2 {

using V8 = __m256i;

VEMO_SM3_AVX2_INLINE V8 Load8(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V8*>(p)); }
VEMO_SM3_AVX2_INLINE void Store8(uint32_t* p, V8 x) { _mm256_storeu_si256(reinterpret_cast<V8*>(p), x); }
VEMO_SM3_AVX2_INLINE V8 Add8(V8 x, V8 y) { return _mm256_add_epi32(x, y); }
VEMO_SM3_AVX2_INLINE V8 Xor8(V8 x, V8 y) { return _mm256_xor_si256(x, y); }
VEMO_SM3_AVX2_INLINE V8 Set8(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
template <int kN>
VEMO_SM3_AVX2_INLINE V8 Rotl8(V8 x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, kN), _mm256_srli_epi32(x, 32 - kN));
}
template <>
VEMO_SM3_AVX2_INLINE V8 Rotl8<8>(V8 x) {
  // Byte i of each word from byte i - 1 (mod 4), in both 128-bit halves.
  const V8 by_byte = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,  //
                                      3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
  return _mm256_shuffle_epi8(x, by_byte);
}
VEMO_SM3_AVX2_INLINE V8 P0x8(V8 x) { return Xor8(x, Rotl8<9>(Xor8(x, Rotl8<8>(x)))); }
VEMO_SM3_AVX2_INLINE V8 P1x8(V8 x) { return Xor8(x, Rotl8<15>(Xor8(x, Rotl8<8>(x)))); }
VEMO_SM3_AVX2_INLINE V8 FF0x8(V8 x, V8 y, V8 z) { return Xor8(Xor8(x, y), z); }
VEMO_SM3_AVX2_INLINE V8 FF1x8(V8 x, V8 y, V8 z) {
  return _mm256_or_si256(_mm256_and_si256(x, _mm256_or_si256(y, z)), _mm256_and_si256(y, z));
}
VEMO_SM3_AVX2_INLINE V8 GG1x8(V8 x, V8 y, V8 z) { return Xor8(z, _mm256_and_si256(x, Xor8(y, z))); }
#  define GG0x8 FF0x8

// The same ring of 16 expanded words and renamed variables as the portable
// form.
#  define VEMO_SM3_EXPAND8(k)                                                                            \
    w[(k)&15] = Xor8(Xor8(P1x8(Xor8(Xor8(w[(k)&15], w[((k) + 7) & 15]), Rotl8<15>(w[((k) + 13) & 15]))), \
                          Rotl8<7>(w[((k) + 3) & 15])),                                                  \
                     w[((k) + 10) & 15])

#  define VEMO_SM3_ROUND8(FF, GG, a, b, c, d, e, f, g, h, j)                                        \
    do {                                                                                            \
      const V8 wj = w[(j)&15];                                                                      \
      const V8 a12 = Rotl8<12>(a);                                                                  \
      const V8 ss1 = Rotl8<7>(Add8(Add8(a12, Set8(kT[j])), e));                                     \
      const V8 tt1 = Add8(Add8(FF(a, b, c), Add8(d, Xor8(wj, w[((j) + 4) & 15]))), Xor8(ss1, a12)); \
      const V8 tt2 = Add8(Add8(GG(e, f, g), Add8(h, wj)), ss1);                                     \
      b = Rotl8<9>(b);                                                                              \
      f = Rotl8<19>(f);                                                                             \
      d = tt1;                                                                                      \
      h = P0x8(tt2);                                                                                \
    } while (0)

#  define VEMO_SM3_FOUR8(FF, GG, j)                             \
    do {                                                        \
      if ((j) + 4 >= 16) VEMO_SM3_EXPAND8((j) + 4);             \
      VEMO_SM3_ROUND8(FF, GG, A, B, C, D, E, F, G, H, (j));     \
      if ((j) + 5 >= 16) VEMO_SM3_EXPAND8((j) + 5);             \
      VEMO_SM3_ROUND8(FF, GG, D, A, B, C, H, E, F, G, (j) + 1); \
      if ((j) + 6 >= 16) VEMO_SM3_EXPAND8((j) + 6);             \
      VEMO_SM3_ROUND8(FF, GG, C, D, A, B, G, H, E, F, (j) + 2); \
      if ((j) + 7 >= 16) VEMO_SM3_EXPAND8((j) + 7);             \
      VEMO_SM3_ROUND8(FF, GG, B, C, D, A, F, G, H, E, (j) + 3); \
    } while (0)

// The body of each lane compression: the rounds and the final XOR into the
// state, with the operations (Load8, Rotl8, FF0x8 ...) of the namespace it
// is used in.
#  define VEMO_SM3_LANES_BODY                                                              \
    V8 w[16];                                                                              \
    for (int i = 0; i < 16; ++i) w[i] = Load8(block[i]);                                   \
    V8 A = Load8(state[0]), B = Load8(state[1]), C = Load8(state[2]), D = Load8(state[3]); \
    V8 E = Load8(state[4]), F = Load8(state[5]), G = Load8(state[6]), H = Load8(state[7]); \
    VEMO_SM3_FOUR8(FF0x8, GG0x8, 0);                                                       \
    VEMO_SM3_FOUR8(FF0x8, GG0x8, 4);                                                       \
    VEMO_SM3_FOUR8(FF0x8, GG0x8, 8);                                                       \
    VEMO_SM3_FOUR8(FF0x8, GG0x8, 12);                                                      \
    VEMO_SM3_FOUR8(FF1x8, GG1x8, 16);                                                      \
    VEMO_SM3_FOUR8(FF1x8, GG1x8, 20);                                                      \
    VEMO_SM3_FOUR8(FF1x8, GG1x8, 24);                                                      \
    VEMO_SM3_FOUR8(FF1x8, GG1x8, 28);                                                      \
    VEMO_SM3_FOUR8(FF1x8, GG1x8, 32);                                                      \
    VEMO_SM3_FOUR8(FF1x8, GG1x8, 36);                                                      \
    VEMO_SM3_FOUR8(FF1x8, GG1x8, 40);                                                      \
    VEMO_SM3_FOUR8(FF1x8, GG1x8, 44);                                                      \
    VEMO_SM3_FOUR8(FF1x8, GG1x8, 48);                                                      \
    VEMO_SM3_FOUR8(FF1x8, GG1x8, 52);                                                      \
    VEMO_SM3_FOUR8(FF1x8, GG1x8, 56);                                                      \
    VEMO_SM3_FOUR8(FF1x8, GG1x8, 60);                                                      \
    /* written out, so that the machine code has no loop at all (see */                    \
    /* scripts/ct-check.sh) */                                                             \
    Store8(state[0], Xor8(Load8(state[0]), A));                                            \
    Store8(state[1], Xor8(Load8(state[1]), B));                                            \
    Store8(state[2], Xor8(Load8(state[2]), C));                                            \
    Store8(state[3], Xor8(Load8(state[3]), D));                                            \
    Store8(state[4], Xor8(Load8(state[4]), E));                                            \
    Store8(state[5], Xor8(Load8(state[5]), F));                                            \
    Store8(state[6], Xor8(Load8(state[6]), G));                                            \
    Store8(state[7], Xor8(Load8(state[7]), H));                                            \
    SecureWipe(w, sizeof w)

}  // namespace lanes_avx2

}  // namespace vemo::sm3

#endif  // VEMO_SM3_LANES_AVX2
#endif  // VEMO_SM3_LANES_X86_H
