// SM4 through the AES instruction: the S-box is an affine step into the AES
// field, AESENCLAST with a zero round key (the AES S-box, which inverts in
// that field, and ShiftRows, undone by a shuffle before it) and an affine
// step back (affine.h). The affine steps are two 16-entry byte shuffles
// each, from a register, so no byte value selects a memory address. Four
// blocks a step on SSSE3, eight on AVX2 (whose AESENCLAST runs on each
// 128-bit half).
#include "sm4/paths.h"

#if VEMO_SM4_X86

#  include <immintrin.h>

#  include <cstring>

#  include "frame/load_store.h"
#  include "frame/wipe.h"
#  include "sm4/affine.h"
#  include "sm4/tables.h"

namespace vemo::sm4 {
namespace {

using vemo::Load32;
using vemo::Store32;

#  define VEMO_SM4_SSE_TARGET __attribute__((target("sse2,ssse3,aes")))
#  define VEMO_SM4_SSE_INLINE inline __attribute__((always_inline, target("sse2,ssse3,aes")))

VEMO_SM4_SSE_INLINE __m128i Table(const std::array<uint8_t, 16>& t) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data()));
}

// The S-box on the sixteen bytes of a vector.
VEMO_SM4_SSE_INLINE __m128i Sbox128(__m128i x) {
  const __m128i nibble = _mm_set1_epi8(0x0f);
  __m128i lo = _mm_and_si128(x, nibble), hi = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
  x = _mm_xor_si128(_mm_shuffle_epi8(Table(affine::kPreNibbles.low), lo),
                    _mm_shuffle_epi8(Table(affine::kPreNibbles.high), hi));
  x = _mm_shuffle_epi8(x, Table(affine::kInvShiftRows));
  x = _mm_aesenclast_si128(x, _mm_setzero_si128());
  lo = _mm_and_si128(x, nibble);
  hi = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
  return _mm_xor_si128(_mm_shuffle_epi8(Table(affine::kPostAesNibbles.low), lo),
                       _mm_shuffle_epi8(Table(affine::kPostAesNibbles.high), hi));
}

VEMO_SM4_SSE_INLINE uint32_t Tau(uint32_t a) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(Sbox128(_mm_cvtsi32_si128(static_cast<int>(a)))));
}
VEMO_SM4_SSE_INLINE void Tau2(uint32_t a, uint32_t b, uint32_t* ta, uint32_t* tb) {
  const __m128i r = Sbox128(_mm_set_epi32(0, 0, static_cast<int>(b), static_cast<int>(a)));
  *ta = static_cast<uint32_t>(_mm_cvtsi128_si32(r));
  *tb = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(r, 4)));
}

#  define VEMO_SM4_INLINE VEMO_SM4_SSE_INLINE
#  include "sm4/one_block.h"
#  undef VEMO_SM4_INLINE

VEMO_SM4_SSE_TARGET VEMO_SM4_REALIGN void CryptOne(const uint32_t* rk, const unsigned char* in, unsigned char* out) {
  RoundsOne(rk, 1, in, out);
}

VEMO_SM4_SSE_TARGET VEMO_SM4_REALIGN void ExpandKeyAes(const unsigned char* key, uint32_t* rk) {
  ExpandKeyOne(key, rk);
}
VEMO_SM4_SSE_TARGET VEMO_SM4_REALIGN void EncryptBlockAes(const unsigned char* key, const unsigned char* in,
                                                          unsigned char* out) {
  EncryptBlockOne(key, in, out);
}
VEMO_SM4_SSE_TARGET VEMO_SM4_REALIGN void DecryptBlockAes(const unsigned char* key, const unsigned char* in,
                                                          unsigned char* out) {
  DecryptBlockOne(key, in, out);
}

namespace aes_sse {

#  define VEMO_SM4_TARGET VEMO_SM4_SSE_TARGET

using V = __m128i;
constexpr size_t kLanes = 4;
#  define VEMO_SM4_INLINE VEMO_SM4_SSE_INLINE
VEMO_SM4_INLINE V LoadV(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
VEMO_SM4_INLINE void StoreV(unsigned char* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
VEMO_SM4_INLINE V Bswap32(V v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
}
VEMO_SM4_INLINE V UnpackLo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
VEMO_SM4_INLINE V UnpackHi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
VEMO_SM4_INLINE V UnpackLo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
VEMO_SM4_INLINE V UnpackHi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
VEMO_SM4_INLINE V Bcast(uint32_t w) { return _mm_set1_epi32(static_cast<int>(w)); }
VEMO_SM4_INLINE V Xor(V a, V b) { return _mm_xor_si128(a, b); }
VEMO_SM4_INLINE V Xor3(V a, V b, V c) { return _mm_xor_si128(_mm_xor_si128(a, b), c); }
VEMO_SM4_INLINE V Sbox(V x) { return Sbox128(x); }
// L(B) = B ^ rotl(B, 24) ^ rotl(B ^ rotl(B, 8) ^ rotl(B, 16), 2); the byte
// rotations are shuffles.
VEMO_SM4_INLINE V LV(V b) {
  const V r8 = _mm_shuffle_epi8(b, _mm_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
  const V r16 = _mm_shuffle_epi8(b, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
  const V r24 = _mm_shuffle_epi8(b, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
  const V t = Xor3(b, r8, r16);
  return Xor3(b, r24, _mm_or_si128(_mm_slli_epi32(t, 2), _mm_srli_epi32(t, 30)));
}
#  include "sm4/lanes.h"
#  undef VEMO_SM4_INLINE

}  // namespace aes_sse

#  undef VEMO_SM4_TARGET

namespace aes_avx2 {

#  define VEMO_SM4_TARGET __attribute__((target("avx2,aes")))
#  define VEMO_SM4_INLINE inline __attribute__((always_inline, target("avx2,aes")))
using V = __m256i;
constexpr size_t kLanes = 8;
VEMO_SM4_INLINE V LoadV(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
VEMO_SM4_INLINE void StoreV(unsigned char* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// The bytes of a 16-entry table picked by the low nibbles of `index`.
VEMO_SM4_INLINE V Lookup(const std::array<uint8_t, 16>& t, V index) {
  return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(Table(t)), index);
}
VEMO_SM4_INLINE V Bytes(char b0, char b1, char b2, char b3) {
  return _mm256_setr_epi8(b0, b1, b2, b3, b0 + 4, b1 + 4, b2 + 4, b3 + 4, b0 + 8, b1 + 8, b2 + 8, b3 + 8, b0 + 12,
                          b1 + 12, b2 + 12, b3 + 12, b0, b1, b2, b3, b0 + 4, b1 + 4, b2 + 4, b3 + 4, b0 + 8, b1 + 8,
                          b2 + 8, b3 + 8, b0 + 12, b1 + 12, b2 + 12, b3 + 12);
}
VEMO_SM4_INLINE V Bswap32(V v) { return _mm256_shuffle_epi8(v, Bytes(3, 2, 1, 0)); }
VEMO_SM4_INLINE V UnpackLo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
VEMO_SM4_INLINE V UnpackHi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
VEMO_SM4_INLINE V UnpackLo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
VEMO_SM4_INLINE V UnpackHi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
VEMO_SM4_INLINE V Bcast(uint32_t w) { return _mm256_set1_epi32(static_cast<int>(w)); }
VEMO_SM4_INLINE V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
VEMO_SM4_INLINE V Xor3(V a, V b, V c) { return _mm256_xor_si256(_mm256_xor_si256(a, b), c); }
VEMO_SM4_INLINE V Sbox(V x) {
  const V nibble = _mm256_set1_epi8(0x0f);
  V lo = _mm256_and_si256(x, nibble), hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
  x = _mm256_xor_si256(Lookup(affine::kPreNibbles.low, lo), Lookup(affine::kPreNibbles.high, hi));
  x = _mm256_shuffle_epi8(x, _mm256_broadcastsi128_si256(Table(affine::kInvShiftRows)));
  const __m128i zero = _mm_setzero_si128();
  x = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_aesenclast_si128(_mm256_castsi256_si128(x), zero)),
                              _mm_aesenclast_si128(_mm256_extracti128_si256(x, 1), zero), 1);
  lo = _mm256_and_si256(x, nibble);
  hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
  return _mm256_xor_si256(Lookup(affine::kPostAesNibbles.low, lo), Lookup(affine::kPostAesNibbles.high, hi));
}
VEMO_SM4_INLINE V LV(V b) {
  const V t = Xor3(b, _mm256_shuffle_epi8(b, Bytes(3, 0, 1, 2)), _mm256_shuffle_epi8(b, Bytes(2, 3, 0, 1)));
  return Xor3(b, _mm256_shuffle_epi8(b, Bytes(1, 2, 3, 0)),
              _mm256_or_si256(_mm256_slli_epi32(t, 2), _mm256_srli_epi32(t, 30)));
}
#  include "sm4/lanes.h"
#  undef VEMO_SM4_INLINE
#  undef VEMO_SM4_TARGET

}  // namespace aes_avx2

}  // namespace

const PathFunctions kAesNiFunctions = {ExpandKeyAes, EncryptBlockAes, DecryptBlockAes, aes_sse::CryptBlocksLanes,
                                       nullptr};
const PathFunctions kAesNiAvx2Functions = {ExpandKeyAes, EncryptBlockAes, DecryptBlockAes, aes_avx2::CryptBlocksLanes,
                                           nullptr};

}  // namespace vemo::sm4

#endif  // VEMO_SM4_X86
