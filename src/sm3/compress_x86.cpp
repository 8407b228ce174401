// SM3's compression on x86 with the message expansion in 128-bit vectors,
// compiled for SSSE3 and for AVX with BMI2.
#include "frame/wipe.h"
#include "sm3/rounds.h"

#if VEMO_SM3_X86

namespace vemo::sm3 {

// The x86 vector form. The message expansion runs four words at a time in
// 128-bit vectors: W[j + 3] needs W[j], which the same step produces, so the
// step first leaves the term rotl(W[j], 15) out of lane 3 and then adds it
// afterwards; P1 is linear over XOR, so that term contributes
// P1(rotl(W[j], 15)) = rotl(W[j], 15) ^ rotl(W[j], 30) ^ rotl(W[j], 6). The
// words W[j] and W'[j] = W[j] ^ W[j + 4] go to two arrays that the scalar
// rounds read. The same source is compiled twice: for SSSE3, and for AVX with
// BMI2, where the vector code gets three-operand forms and the scalar
// rotations the flag-free rorx, which saves the register copies.

#  define VEMO_SM3_VECTOR inline __attribute__((always_inline, target("sse2,ssse3")))
#  define VEMO_SM3_SSSE3 __attribute__((target("sse2,ssse3")))
#  define VEMO_SM3_AVX __attribute__((target("sse2,ssse3,avx,bmi2")))
// 32-bit Windows callers may enter with the stack aligned to 4 bytes only;
// the entry points realign it for the 16-byte vectors they keep there.
#  if defined(__i386__)
#    define VEMO_SM3_REALIGN __attribute__((force_align_arg_pointer))
#  else
#    define VEMO_SM3_REALIGN
#  endif

namespace {

VEMO_SM3_VECTOR void Store4(uint32_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

template <int kN>
VEMO_SM3_VECTOR __m128i RotlV(__m128i x) {
  return _mm_or_si128(_mm_slli_epi32(x, kN), _mm_srli_epi32(x, 32 - kN));
}

// W[j .. j + 3] from x0 = W[j - 16 .. j - 13], ..., x3 = W[j - 4 .. j - 1].
VEMO_SM3_VECTOR __m128i Expand4(__m128i x0, __m128i x1, __m128i x2, __m128i x3) {
  const __m128i w9 = _mm_alignr_epi8(x2, x1, 12);   // W[j - 9 .. j - 6]
  const __m128i w13 = _mm_alignr_epi8(x1, x0, 12);  // W[j - 13 .. j - 10]
  const __m128i w6 = _mm_alignr_epi8(x3, x2, 8);    // W[j - 6 .. j - 3]
  const __m128i w3 = _mm_srli_si128(x3, 4);         // W[j - 3 .. j - 1], 0
  __m128i t = _mm_xor_si128(_mm_xor_si128(x0, w9), RotlV<15>(w3));
  t = _mm_xor_si128(_mm_xor_si128(t, RotlV<15>(t)), RotlV<23>(t));
  t = _mm_xor_si128(_mm_xor_si128(t, RotlV<7>(w13)), w6);
  const __m128i u = _mm_slli_si128(t, 12);  // W[j] in lane 3
  return _mm_xor_si128(t, _mm_xor_si128(_mm_xor_si128(RotlV<15>(u), RotlV<30>(u)), RotlV<6>(u)));
}

// One round j on the stored words; the variables rotate as in the portable
// form. a12 + T_j is added first on its own so that e, the input that comes
// last, joins with a plain addition (the compiler would otherwise merge the
// three into one slower three-operand LEA). X keeps the sum tt2 and S the
// rotations of P0, for the GG of the next round.
#  define VEMO_SM3_ROUND(FF, GG, a, b, c, d, e, f, g, h, j)            \
    do {                                                               \
      const uint32_t a12 = Rotl(a, 12);                                \
      const uint32_t ss1 = Rotl(Opaque(a12 + kT[j]) + e, 7);           \
      const uint32_t tt1 = (FF(a, b, c) + (d + rw1[j])) + (ss1 ^ a12); \
      const uint32_t tt2 = (GG(e, f, g) + (h + rw[j])) + ss1;          \
      b = Rotl(b, 9);                                                  \
      f = Rotl(f, 19);                                                 \
      d = tt1;                                                         \
      X = tt2;                                                         \
      S = Rotl(tt2, 9) ^ Rotl(tt2, 17);                                \
      h = X ^ S;                                                       \
    } while (0)

// GG of the rounds after the first, with e = P0(X) = X ^ S from the round
// before: the parts of GG that come from X are started before e is ready
// (AND distributes over XOR), which takes one step off the chain from one
// round's sum to the next.
#  define VEMO_SM3_GG0X(e, f, g) (Opaque(X ^ ((f) ^ (g))) ^ S)
#  define VEMO_SM3_GG1X(e, f, g) (((g) ^ Opaque(X & ((f) ^ (g)))) ^ (S & ((f) ^ (g))))

#  define VEMO_SM3_FOUR2(FF, GGA, GG, j)                       \
    do {                                                       \
      VEMO_SM3_ROUND(FF, GGA, A, B, C, D, E, F, G, H, (j));    \
      VEMO_SM3_ROUND(FF, GG, D, A, B, C, H, E, F, G, (j) + 1); \
      VEMO_SM3_ROUND(FF, GG, C, D, A, B, G, H, E, F, (j) + 2); \
      VEMO_SM3_ROUND(FF, GG, B, C, D, A, F, G, H, E, (j) + 3); \
    } while (0)
#  define VEMO_SM3_FOUR(FF, GG, j) VEMO_SM3_FOUR2(FF, VEMO_SM3_##GG##X, VEMO_SM3_##GG##X, j)

// The expanded words W[k .. k + 3] and W'[k - 4 .. k - 1], with the window
// of the 16 words before them moved on.
#  define VEMO_SM3_VSTEP(k)                      \
    do {                                         \
      const __m128i x = Expand4(x0, x1, x2, x3); \
      Store4(w + (k), x);                        \
      Store4(w1 + (k)-4, _mm_xor_si128(x3, x));  \
      x0 = x1;                                   \
      x1 = x2;                                   \
      x2 = x3;                                   \
      x3 = x;                                    \
    } while (0)

VEMO_SM3_VECTOR void CompressVector(uint32_t state[8], const unsigned char* data, size_t blocks) {
  const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  alignas(16) uint32_t w[68];
  alignas(16) uint32_t w1[64];
  // The rounds read the words through pointers the compiler cannot see
  // through: otherwise it carries them from the vectors to the scalar
  // registers with lane extractions, which cost more than the stores and the
  // memory operands of the additions.
  const uint32_t* rw = w;
  const uint32_t* rw1 = w1;
  __asm__("" : "+r"(rw), "+r"(rw1));
  // The state stays in variables from block to block, off memory and its
  // store-to-load delay between one block's last round and the next's first.
  uint32_t s0 = state[0], s1 = state[1], s2 = state[2], s3 = state[3];
  uint32_t s4 = state[4], s5 = state[5], s6 = state[6], s7 = state[7];
  for (; blocks > 0; --blocks, data += kBlockBytes) {
    const auto* in = reinterpret_cast<const __m128i*>(data);
    __m128i x0 = _mm_shuffle_epi8(_mm_loadu_si128(in), swap);
    __m128i x1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), swap);
    __m128i x2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), swap);
    __m128i x3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), swap);
    Store4(w, x0);
    Store4(w + 4, x1);
    Store4(w + 8, x2);
    Store4(w + 12, x3);
    Store4(w1, _mm_xor_si128(x0, x1));
    Store4(w1 + 4, _mm_xor_si128(x1, x2));
    Store4(w1 + 8, _mm_xor_si128(x2, x3));
    uint32_t A = s0, B = s1, C = s2, D = s3;
    uint32_t E = s4, F = s5, G = s6, H = s7;
    uint32_t X, S;
    VEMO_SM3_FOUR2(FF0, GG0, VEMO_SM3_GG0X, 0);
    VEMO_SM3_FOUR(FF0, GG0, 4);
    VEMO_SM3_VSTEP(16);
    VEMO_SM3_FOUR(FF0, GG0, 8);
    VEMO_SM3_VSTEP(20);
    VEMO_SM3_FOUR(FF0, GG0, 12);
    VEMO_SM3_VSTEP(24);
    VEMO_SM3_FOUR(FF1, GG1, 16);
    VEMO_SM3_VSTEP(28);
    VEMO_SM3_FOUR(FF1, GG1, 20);
    VEMO_SM3_VSTEP(32);
    VEMO_SM3_FOUR(FF1, GG1, 24);
    VEMO_SM3_VSTEP(36);
    VEMO_SM3_FOUR(FF1, GG1, 28);
    VEMO_SM3_VSTEP(40);
    VEMO_SM3_FOUR(FF1, GG1, 32);
    VEMO_SM3_VSTEP(44);
    VEMO_SM3_FOUR(FF1, GG1, 36);
    VEMO_SM3_VSTEP(48);
    VEMO_SM3_FOUR(FF1, GG1, 40);
    VEMO_SM3_VSTEP(52);
    VEMO_SM3_FOUR(FF1, GG1, 44);
    VEMO_SM3_VSTEP(56);
    VEMO_SM3_FOUR(FF1, GG1, 48);
    VEMO_SM3_VSTEP(60);
    VEMO_SM3_FOUR(FF1, GG1, 52);
    VEMO_SM3_VSTEP(64);
    VEMO_SM3_FOUR(FF1, GG1, 56);
    VEMO_SM3_FOUR(FF1, GG1, 60);
    s0 ^= A;
    s1 ^= B;
    s2 ^= C;
    s3 ^= D;
    s4 ^= E;
    s5 ^= F;
    s6 ^= G;
    s7 ^= H;
  }
  state[0] = s0;
  state[1] = s1;
  state[2] = s2;
  state[3] = s3;
  state[4] = s4;
  state[5] = s5;
  state[6] = s6;
  state[7] = s7;
  SecureWipe(w, sizeof w);
  SecureWipe(w1, sizeof w1);
}

#  undef VEMO_SM3_VSTEP
#  undef VEMO_SM3_FOUR
#  undef VEMO_SM3_ROUND

}  // namespace

VEMO_SM3_SSSE3 VEMO_SM3_REALIGN void CompressSsse3(uint32_t state[8], const unsigned char* data, size_t blocks) {
  CompressVector(state, data, blocks);
}

VEMO_SM3_AVX VEMO_SM3_REALIGN void CompressAvx(uint32_t state[8], const unsigned char* data, size_t blocks) {
  CompressVector(state, data, blocks);
}

}  // namespace vemo::sm3

#endif  // VEMO_SM3_X86
