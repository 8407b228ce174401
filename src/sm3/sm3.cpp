// SM3 digest: compression function, incremental hasher, and the SM3 export.
//
// The 64 rounds are unrolled four at a time with the working variables
// renamed instead of moved. The message expansion runs inside the rounds on a
// 16-word ring: round j needs W[j] and W[j + 4], so W[j + 4] is expanded just
// before round j once j reaches 12. The round constants T_j <<< (j mod 32) are
// a table computed at compile time.
#include "sm3/sm3.h"

#include "frame/cpu.h"
#include "frame/load_store.h"
#include "frame/wipe.h"

#include <vemo_encrypt.h>

#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#  define VEMO_SM3_X86 1
#  include <immintrin.h>
#else
#  define VEMO_SM3_X86 0
#endif

namespace vemo::sm3 {

namespace {

constexpr uint32_t Rotl(uint32_t x, unsigned n) { return n % 32 == 0 ? x : (x << (n % 32)) | (x >> (32 - n % 32)); }

// T_j <<< (j mod 32), with T_j = 0x79cc4519 for j < 16 and 0x7a879d8a after.
constexpr std::array<uint32_t, 64> MakeRoundConstants() {
  std::array<uint32_t, 64> t{};
  for (unsigned j = 0; j < 64; ++j) t[j] = Rotl(j < 16 ? 0x79cc4519u : 0x7a879d8au, j);
  return t;
}
alignas(64) constexpr std::array<uint32_t, 64> kT = MakeRoundConstants();
static_assert(kT[0] == 0x79cc4519u && kT[1] == 0xf3988a32u && kT[16] == 0x9d8a7a87u && kT[63] == 0x3d43cec5u,
              "round constants");

using vemo::Load32;
using vemo::Store32;

// The value unchanged, but (with GNU-style compilers) the compiler cannot
// fold it into the expression around it: that keeps sums and bit operations
// in the order written in the rounds, which is chosen for the chain of
// dependent steps from one round to the next.
inline uint32_t Opaque(uint32_t v) {
#if defined(__GNUC__)
  __asm__("" : "+r"(v));
#endif
  return v;
}

inline uint32_t P0(uint32_t x) { return x ^ Rotl(x, 9) ^ Rotl(x, 17); }
inline uint32_t P1(uint32_t x) { return x ^ Rotl(x, 15) ^ Rotl(x, 23); }
inline uint32_t FF0(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t GG0(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t FF1(uint32_t x, uint32_t y, uint32_t z) { return (x & (y | z)) | (y & z); }
inline uint32_t GG1(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }  // (x & y) | (~x & z)

}  // namespace

// W[k] from the 16 words before it, stored over W[k - 16].
#define VEMO_SM3_EXPAND(k)                                                                                    \
  w[(k)&15] = P1(w[(k)&15] ^ w[((k) + 7) & 15] ^ Rotl(w[((k) + 13) & 15], 15)) ^ Rotl(w[((k) + 3) & 15], 7) ^ \
              w[((k) + 10) & 15]

// One round j. Afterwards D holds the new A and H the new E; B and F are
// rotated in place, so the next round takes (D, A, B, C, H, E, F, G). The
// sums are grouped so that the terms known early (D, H, the words and the
// constant) are added off the chain that runs from A and E; a12 + T_j is
// its own addition, so that E, which comes last, joins with a plain addition
// (not merged into one slower three-operand LEA).
#define VEMO_SM3_ROUND(FF, GG, a, b, c, d, e, f, g, h, j)  \
  do {                                                     \
    const uint32_t wj = w[(j)&15];                         \
    const uint32_t dw = d + (wj ^ w[((j) + 4) & 15]);      \
    const uint32_t hw = h + wj;                            \
    const uint32_t a12 = Rotl(a, 12);                      \
    const uint32_t ss1 = Rotl(Opaque(a12 + kT[j]) + e, 7); \
    const uint32_t tt1 = (FF(a, b, c) + dw) + (ss1 ^ a12); \
    const uint32_t tt2 = (GG(e, f, g) + hw) + ss1;         \
    b = Rotl(b, 9);                                        \
    f = Rotl(f, 19);                                       \
    d = tt1;                                               \
    h = P0(tt2);                                           \
  } while (0)

// Four rounds from j, each preceded by the expansion of W[j + 4] when it is
// past the 16 message words.
#define VEMO_SM3_FOUR(FF, GG, j)                             \
  do {                                                       \
    if ((j) + 4 >= 16) VEMO_SM3_EXPAND((j) + 4);             \
    VEMO_SM3_ROUND(FF, GG, A, B, C, D, E, F, G, H, (j));     \
    if ((j) + 5 >= 16) VEMO_SM3_EXPAND((j) + 5);             \
    VEMO_SM3_ROUND(FF, GG, D, A, B, C, H, E, F, G, (j) + 1); \
    if ((j) + 6 >= 16) VEMO_SM3_EXPAND((j) + 6);             \
    VEMO_SM3_ROUND(FF, GG, C, D, A, B, G, H, E, F, (j) + 2); \
    if ((j) + 7 >= 16) VEMO_SM3_EXPAND((j) + 7);             \
    VEMO_SM3_ROUND(FF, GG, B, C, D, A, F, G, H, E, (j) + 3); \
  } while (0)

namespace {

void CompressPortable(uint32_t state[8], const unsigned char* data, size_t blocks) noexcept {
  uint32_t w[16];
  for (; blocks > 0; --blocks, data += kBlockBytes) {
    for (int i = 0; i < 16; ++i) w[i] = Load32(data + 4 * i);
    uint32_t A = state[0], B = state[1], C = state[2], D = state[3];
    uint32_t E = state[4], F = state[5], G = state[6], H = state[7];
    VEMO_SM3_FOUR(FF0, GG0, 0);
    VEMO_SM3_FOUR(FF0, GG0, 4);
    VEMO_SM3_FOUR(FF0, GG0, 8);
    VEMO_SM3_FOUR(FF0, GG0, 12);
    VEMO_SM3_FOUR(FF1, GG1, 16);
    VEMO_SM3_FOUR(FF1, GG1, 20);
    VEMO_SM3_FOUR(FF1, GG1, 24);
    VEMO_SM3_FOUR(FF1, GG1, 28);
    VEMO_SM3_FOUR(FF1, GG1, 32);
    VEMO_SM3_FOUR(FF1, GG1, 36);
    VEMO_SM3_FOUR(FF1, GG1, 40);
    VEMO_SM3_FOUR(FF1, GG1, 44);
    VEMO_SM3_FOUR(FF1, GG1, 48);
    VEMO_SM3_FOUR(FF1, GG1, 52);
    VEMO_SM3_FOUR(FF1, GG1, 56);
    VEMO_SM3_FOUR(FF1, GG1, 60);
    state[0] ^= A;
    state[1] ^= B;
    state[2] ^= C;
    state[3] ^= D;
    state[4] ^= E;
    state[5] ^= F;
    state[6] ^= G;
    state[7] ^= H;
  }
  SecureWipe(w, sizeof w);
}

}  // namespace

#undef VEMO_SM3_FOUR
#undef VEMO_SM3_ROUND
#undef VEMO_SM3_EXPAND

#if VEMO_SM3_X86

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

VEMO_SM3_SSSE3 VEMO_SM3_REALIGN void CompressSsse3(uint32_t state[8], const unsigned char* data, size_t blocks) {
  CompressVector(state, data, blocks);
}

VEMO_SM3_AVX VEMO_SM3_REALIGN void CompressAvx(uint32_t state[8], const unsigned char* data, size_t blocks) {
  CompressVector(state, data, blocks);
}

bool HasSsse3() {
  const auto& cpu = vemo::cpu::X86();
  return cpu.sse2 && cpu.ssse3;
}

bool HasAvxBmi2() { return HasSsse3() && vemo::cpu::X86().avx && vemo::cpu::X86().bmi2; }

}  // namespace

#endif  // VEMO_SM3_X86

#if VEMO_SM3_X86 && defined(__x86_64__)
#  define VEMO_SM3_LANES_AVX2 1
#else
#  define VEMO_SM3_LANES_AVX2 0
#endif

#if VEMO_SM3_LANES_AVX2

// The eight-lane form: the whole compression, expansion and rounds, on
// 256-bit vectors of eight 32-bit words, one per message, in the order of
// the portable form. AVX2 has no rotation: x <<< n is two shifts and an OR,
// except x <<< 8, which is one byte shuffle. P0 and P1 use it, as
// (x <<< 9) ^ (x <<< 17) = (x ^ (x <<< 8)) <<< 9 and likewise 15 and 23,
// which saves two of their four shifts (the shifts are the busiest units).

#  define VEMO_SM3_AVX2_INLINE inline __attribute__((always_inline, target("avx2")))

namespace {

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

__attribute__((target("avx2"))) void CompressLanesAvx2(uint32_t state[8][kLanes],
                                                       const uint32_t block[16][kLanes]) noexcept {
  static_assert(kLanes * sizeof(uint32_t) == sizeof(V8), "one vector per word of all lanes");
  VEMO_SM3_LANES_BODY;
}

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

#  undef VEMO_SM3_LANES_BODY
#  undef VEMO_SM3_AVX512_INLINE
#  undef VEMO_SM3_AVX512_TARGET

#  undef VEMO_SM3_FOUR8
#  undef VEMO_SM3_ROUND8
#  undef VEMO_SM3_EXPAND8
#  undef GG0x8

}  // namespace

#endif  // VEMO_SM3_LANES_AVX2

namespace {

bool Available(Code code) {
  switch (code) {
    case Code::kAuto:
    case Code::kPortable:
      return true;
#if VEMO_SM3_X86
    case Code::kSsse3: {
      static const bool has = HasSsse3();
      return has;
    }
    case Code::kAvxBmi2: {
      static const bool has = HasAvxBmi2();
      return has;
    }
#else
    case Code::kSsse3:
    case Code::kAvxBmi2:
      return false;
#endif
  }
  return false;
}

Code Best() {
  static const Code best = Available(Code::kAvxBmi2) ? Code::kAvxBmi2
                           : Available(Code::kSsse3) ? Code::kSsse3
                                                     : Code::kPortable;
  return best;
}

std::atomic<Code> selected{Code::kAuto};

}  // namespace

bool SelectCode(Code code) noexcept {
  if (!Available(code)) return false;
  selected.store(code, std::memory_order_relaxed);
  return true;
}

namespace {

// Each lane in turn through Compress, by way of its block's bytes.
void CompressLanesPortable(uint32_t state[8][kLanes], const uint32_t block[16][kLanes]) noexcept {
  unsigned char bytes[kBlockBytes];
  uint32_t v[8];
  for (size_t l = 0; l < kLanes; ++l) {
    for (int i = 0; i < 16; ++i) Store32(bytes + 4 * i, block[i][l]);
    for (int i = 0; i < 8; ++i) v[i] = state[i][l];
    Compress(v, bytes, 1);
    for (int i = 0; i < 8; ++i) state[i][l] = v[i];
  }
  SecureWipe(bytes, sizeof bytes);
  SecureWipe(v, sizeof v);
}

bool LaneAvailable(LaneCode code) {
  switch (code) {
    case LaneCode::kAuto:
    case LaneCode::kPortable:
      return true;
    case LaneCode::kAvx2: {
#if VEMO_SM3_LANES_AVX2
      static const bool has = vemo::cpu::X86().avx2;
      return has;
#else
      return false;
#endif
    }
    case LaneCode::kAvx512: {
#if VEMO_SM3_LANES_AVX2
      static const bool has = vemo::cpu::X86().avx2 && vemo::cpu::X86().avx512vl;
      return has;
#else
      return false;
#endif
    }
  }
  return false;
}

std::atomic<LaneCode> selected_lanes{LaneCode::kAuto};

LaneCode LaneCodeToRun() {
  const LaneCode code = selected_lanes.load(std::memory_order_relaxed);
  if (code != LaneCode::kAuto) return code;
  static const LaneCode best = LaneAvailable(LaneCode::kAvx512) ? LaneCode::kAvx512
                               : LaneAvailable(LaneCode::kAvx2) ? LaneCode::kAvx2
                                                                : LaneCode::kPortable;
  return best;
}

}  // namespace

bool SelectLaneCode(LaneCode code) noexcept {
  if (!LaneAvailable(code)) return false;
  selected_lanes.store(code, std::memory_order_relaxed);
  return true;
}

bool LanesAreFast() noexcept { return LaneCodeToRun() != LaneCode::kPortable; }
bool WideLanesAreFast() noexcept { return LaneCodeToRun() == LaneCode::kAvx512; }

void CompressLanes(uint32_t state[8][kLanes], const uint32_t block[16][kLanes]) noexcept {
#if VEMO_SM3_LANES_AVX2
  switch (LaneCodeToRun()) {
    case LaneCode::kAvx512:
      avx512_256::CompressLanes(state, block);
      return;
    case LaneCode::kAvx2:
      CompressLanesAvx2(state, block);
      return;
    default:
      break;
  }
#endif
  CompressLanesPortable(state, block);
}

void CompressWideLanes(uint32_t state[8][kWideLanes], const uint32_t block[16][kWideLanes]) noexcept {
#if VEMO_SM3_LANES_AVX2
  if (LaneCodeToRun() == LaneCode::kAvx512) {
    avx512_512::CompressWideLanes(state, block);
    return;
  }
#endif
  // Elsewhere as two halves of kLanes.
  static_assert(kWideLanes == 2 * kLanes, "two halves");
  uint32_t half_state[8][kLanes], half_block[16][kLanes];
  for (size_t half = 0; half < 2; ++half) {
    for (size_t i = 0; i < 8; ++i) std::memcpy(half_state[i], state[i] + half * kLanes, sizeof half_state[i]);
    for (size_t i = 0; i < 16; ++i) std::memcpy(half_block[i], block[i] + half * kLanes, sizeof half_block[i]);
    CompressLanes(half_state, half_block);
    for (size_t i = 0; i < 8; ++i) std::memcpy(state[i] + half * kLanes, half_state[i], sizeof half_state[i]);
  }
  SecureWipe(half_state, sizeof half_state);
  SecureWipe(half_block, sizeof half_block);
}

void Compress(uint32_t state[8], const unsigned char* data, size_t blocks) noexcept {
  Code code = selected.load(std::memory_order_relaxed);
  if (code == Code::kAuto) code = Best();
  switch (code) {
#if VEMO_SM3_X86
    case Code::kAvxBmi2:
      CompressAvx(state, data, blocks);
      return;
    case Code::kSsse3:
      CompressSsse3(state, data, blocks);
      return;
#endif
    default:
      CompressPortable(state, data, blocks);
      return;
  }
}

Hasher::~Hasher() { SecureWipe(this, sizeof *this); }

void Hasher::Init() noexcept {
  std::memcpy(state_, kIv.data(), sizeof state_);
  length_ = 0;
  used_ = 0;
}

Hasher::Hasher(const State& state, uint64_t length) noexcept : length_(length), used_(0) {
  std::memcpy(state_, state.data(), sizeof state_);
}

void Hasher::Update(const void* data, size_t len) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += len;
  if (used_ != 0) {
    const size_t take = len < kBlockBytes - used_ ? len : kBlockBytes - used_;
    std::memcpy(buffer_ + used_, p, take);
    used_ += take;
    p += take;
    len -= take;
    if (used_ < kBlockBytes) return;
    Compress(state_, buffer_, 1);
    used_ = 0;
  }
  if (len >= kBlockBytes) {
    Compress(state_, p, len / kBlockBytes);
    p += len - len % kBlockBytes;
    len %= kBlockBytes;
  }
  if (len != 0) std::memcpy(buffer_, p, len);
  used_ = len;
}

void Hasher::Final(unsigned char out[kDigestBytes]) noexcept {
  // Padding: 0x80, zeros up to 56 bytes mod 64, the length in bits as 64
  // bits big-endian.
  const uint64_t bits = length_ << 3;
  buffer_[used_++] = 0x80;
  if (used_ > kBlockBytes - 8) {
    std::memset(buffer_ + used_, 0, kBlockBytes - used_);
    Compress(state_, buffer_, 1);
    used_ = 0;
  }
  std::memset(buffer_ + used_, 0, kBlockBytes - 8 - used_);
  Store32(buffer_ + 56, static_cast<uint32_t>(bits >> 32));
  Store32(buffer_ + 60, static_cast<uint32_t>(bits));
  Compress(state_, buffer_, 1);
  for (int i = 0; i < 8; ++i) Store32(out + 4 * i, state_[i]);
  SecureWipe(this, sizeof *this);
}

void Hash(const void* data, size_t len, unsigned char out[kDigestBytes]) noexcept {
  Hasher h;
  h.Update(data, len);
  h.Final(out);
}

}  // namespace vemo::sm3

extern "C" VEMO_API int32_t VEMO_CALL SM3(const unsigned char* data, uint32_t count, unsigned char* digest,
                                          uint32_t* digest_length) {
  using vemo::sm3::kDigestBytes;
  if (data == nullptr || count == 0 || digest == nullptr || *digest_length < kDigestBytes) return -1;
  vemo::sm3::Hash(data, count, digest);
  *digest_length = kDigestBytes;
  return 0;
}
