// SM4 through GFNI: the S-box is GF2P8AFFINEQB (the affine step into the AES
// field) and GF2P8AFFINEINVQB (inversion there and the affine step back),
// with the matrices derived in sm4/affine.h. Eight blocks a step on AVX2,
// sixteen on AVX-512, where the rotations of L are single instructions and
// three-way XORs one ternary-logic step. The contexts' key schedule takes
// the 128-bit form of the S-box; single blocks and CBC encryption, where
// each round waits for the one before, take the folded rounds of
// sm4/folded_one.h, whose critical path is about half as long.
#include "sm4/paths.h"

#if VEMO_SM4_X86

#  include <immintrin.h>

#  include <cstring>

#  include "frame/load_store.h"
#  include "frame/wipe.h"
#  include "sm4/affine.h"
#  include "sm4/folded.h"
#  include "sm4/tables.h"

namespace vemo::sm4 {
namespace {

using vemo::Load32;
using vemo::Store32;

#  define VEMO_SM4_TARGET __attribute__((target("avx2,gfni")))
#  define VEMO_SM4_INLINE inline __attribute__((always_inline, target("avx2,gfni")))

VEMO_SM4_INLINE __m128i Sbox128(__m128i x) {
  x = _mm_gf2p8affine_epi64_epi8(x, _mm_set1_epi64x(static_cast<long long>(affine::kGfniPre)), affine::kPreC);
  return _mm_gf2p8affineinv_epi64_epi8(x, _mm_set1_epi64x(static_cast<long long>(affine::kGfniPost)), affine::kC);
}

VEMO_SM4_INLINE uint32_t Tau(uint32_t a) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(Sbox128(_mm_cvtsi32_si128(static_cast<int>(a)))));
}
VEMO_SM4_INLINE void Tau2(uint32_t a, uint32_t b, uint32_t* ta, uint32_t* tb) {
  const __m128i r = Sbox128(_mm_set_epi32(0, 0, static_cast<int>(b), static_cast<int>(a)));
  *ta = static_cast<uint32_t>(_mm_cvtsi128_si32(r));
  *tb = static_cast<uint32_t>(_mm_extract_epi32(r, 1));
}

#  include "sm4/one_block.h"

// The contexts' key schedule. Each entry point is straight-line code, which
// the constant-time check scans: memcheck cannot run GFNI.
VEMO_SM4_TARGET VEMO_SM4_REALIGN void ExpandKeyGfni(const unsigned char* key, uint32_t* rk) { ExpandKeyOne(key, rk); }

VEMO_SM4_INLINE __m256i Bytes256(char b0, char b1, char b2, char b3) {
  return _mm256_setr_epi8(b0, b1, b2, b3, b0 + 4, b1 + 4, b2 + 4, b3 + 4, b0 + 8, b1 + 8, b2 + 8, b3 + 8, b0 + 12,
                          b1 + 12, b2 + 12, b3 + 12, b0, b1, b2, b3, b0 + 4, b1 + 4, b2 + 4, b3 + 4, b0 + 8, b1 + 8,
                          b2 + 8, b3 + 8, b0 + 12, b1 + 12, b2 + 12, b3 + 12);
}

namespace gfni_avx2 {

#  define VEMO_SM4_TERNARY 0
#  include "sm4/folded_one.h"
#  undef VEMO_SM4_TERNARY
inline void CryptOne(const uint32_t* rk, const unsigned char* in, unsigned char* out) { CryptOneFolded(rk, in, out); }

using V = __m256i;
constexpr size_t kLanes = 8;
VEMO_SM4_INLINE V LoadV(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
VEMO_SM4_INLINE void StoreV(unsigned char* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
VEMO_SM4_INLINE V Bswap32(V v) { return _mm256_shuffle_epi8(v, Bytes256(3, 2, 1, 0)); }
VEMO_SM4_INLINE V UnpackLo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
VEMO_SM4_INLINE V UnpackHi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
VEMO_SM4_INLINE V UnpackLo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
VEMO_SM4_INLINE V UnpackHi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
VEMO_SM4_INLINE V Bcast(uint32_t w) { return _mm256_set1_epi32(static_cast<int>(w)); }
VEMO_SM4_INLINE V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
VEMO_SM4_INLINE V Xor3(V a, V b, V c) { return _mm256_xor_si256(_mm256_xor_si256(a, b), c); }
VEMO_SM4_INLINE V Sbox(V x) {
  x = _mm256_gf2p8affine_epi64_epi8(x, _mm256_set1_epi64x(static_cast<long long>(affine::kGfniPre)), affine::kPreC);
  return _mm256_gf2p8affineinv_epi64_epi8(x, _mm256_set1_epi64x(static_cast<long long>(affine::kGfniPost)), affine::kC);
}
// L(B) = B ^ rotl(B, 24) ^ rotl(B ^ rotl(B, 8) ^ rotl(B, 16), 2).
VEMO_SM4_INLINE V LV(V b) {
  const V t = Xor3(b, _mm256_shuffle_epi8(b, Bytes256(3, 0, 1, 2)), _mm256_shuffle_epi8(b, Bytes256(2, 3, 0, 1)));
  return Xor3(b, _mm256_shuffle_epi8(b, Bytes256(1, 2, 3, 0)),
              _mm256_or_si256(_mm256_slli_epi32(t, 2), _mm256_srli_epi32(t, 30)));
}
#  include "sm4/lanes.h"

}  // namespace gfni_avx2

#  undef VEMO_SM4_TARGET
#  undef VEMO_SM4_INLINE

namespace gfni_avx512 {

#  define VEMO_SM4_TARGET __attribute__((target("avx2,gfni,avx512f,avx512bw,avx512vl")))
#  define VEMO_SM4_INLINE inline __attribute__((always_inline, target("avx2,gfni,avx512f,avx512bw,avx512vl")))
#  define VEMO_SM4_TERNARY 1
#  include "sm4/folded_one.h"
#  undef VEMO_SM4_TERNARY
inline void CryptOne(const uint32_t* rk, const unsigned char* in, unsigned char* out) { CryptOneFolded(rk, in, out); }

using V = __m512i;
constexpr size_t kLanes = 16;
// The zero-masking forms with every lane kept: GCC 12's plain forms warn of
// their own undefined placeholder.
constexpr __mmask16 kAll16 = 0xFFFF;
constexpr __mmask8 kAll8 = 0xFF;
VEMO_SM4_INLINE V LoadV(const unsigned char* p) { return _mm512_loadu_si512(p); }
VEMO_SM4_INLINE void StoreV(unsigned char* p, V v) { _mm512_storeu_si512(p, v); }
VEMO_SM4_INLINE V Bswap32(V v) {
  return _mm512_shuffle_epi8(v, _mm512_maskz_broadcast_i32x4(kAll16, _mm256_castsi256_si128(Bytes256(3, 2, 1, 0))));
}
VEMO_SM4_INLINE V UnpackLo32(V a, V b) { return _mm512_maskz_unpacklo_epi32(kAll16, a, b); }
VEMO_SM4_INLINE V UnpackHi32(V a, V b) { return _mm512_maskz_unpackhi_epi32(kAll16, a, b); }
VEMO_SM4_INLINE V UnpackLo64(V a, V b) { return _mm512_maskz_unpacklo_epi64(kAll8, a, b); }
VEMO_SM4_INLINE V UnpackHi64(V a, V b) { return _mm512_maskz_unpackhi_epi64(kAll8, a, b); }
VEMO_SM4_INLINE V Bcast(uint32_t w) { return _mm512_set1_epi32(static_cast<int>(w)); }
VEMO_SM4_INLINE V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
VEMO_SM4_INLINE V Xor3(V a, V b, V c) { return _mm512_ternarylogic_epi32(a, b, c, 0x96); }
VEMO_SM4_INLINE V Sbox(V x) {
  x = _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(static_cast<long long>(affine::kGfniPre)), affine::kPreC);
  return _mm512_gf2p8affineinv_epi64_epi8(x, _mm512_set1_epi64(static_cast<long long>(affine::kGfniPost)), affine::kC);
}
VEMO_SM4_INLINE V LV(V b) {
  const V t = Xor3(b, _mm512_maskz_rol_epi32(kAll16, b, 2), _mm512_maskz_rol_epi32(kAll16, b, 10));
  return Xor3(t, _mm512_maskz_rol_epi32(kAll16, b, 18), _mm512_maskz_rol_epi32(kAll16, b, 24));
}
#  include "sm4/lanes.h"

#  undef VEMO_SM4_INLINE
#  undef VEMO_SM4_TARGET

}  // namespace gfni_avx512

}  // namespace

const PathFunctions kGfniAvx2Functions = {ExpandKeyGfni, gfni_avx2::EncryptBlockFolded, gfni_avx2::DecryptBlockFolded,
                                          gfni_avx2::CryptBlocksLanes, gfni_avx2::CbcEncryptFolded};
const PathFunctions kGfniAvx512Functions = {ExpandKeyGfni, gfni_avx512::EncryptBlockFolded,
                                            gfni_avx512::DecryptBlockFolded, gfni_avx512::CryptBlocksLanes,
                                            gfni_avx512::CbcEncryptFolded};

}  // namespace vemo::sm4

#endif  // VEMO_SM4_X86
