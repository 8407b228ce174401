// The parts of SM3's compression that every form shares (rotations, round
// constants, the boolean functions) and the entry points of the forms, one
// file each: compress_portable.cpp (plain C++), compress_x86.cpp (the message
// expansion in 128-bit vectors, for SSSE3 and for AVX with BMI2),
// lanes_avx2.cpp and lanes_avx512.cpp (several messages side by side).
// dispatch.cpp picks among them. Not for use outside src/sm3/.
#ifndef VEMO_SM3_ROUNDS_H
#define VEMO_SM3_ROUNDS_H

#include "frame/load_store.h"
#include "sm3/sm3.h"

#include <array>
#include <cstddef>
#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#  define VEMO_SM3_X86 1
#  include <immintrin.h>
#else
#  define VEMO_SM3_X86 0
#endif

#if VEMO_SM3_X86 && defined(__x86_64__)
#  define VEMO_SM3_LANES_AVX2 1
#else
#  define VEMO_SM3_LANES_AVX2 0
#endif

namespace vemo::sm3 {

constexpr uint32_t Rotl(uint32_t x, unsigned n) { return n % 32 == 0 ? x : (x << (n % 32)) | (x >> (32 - n % 32)); }

// T_j <<< (j mod 32), with T_j = 0x79cc4519 for j < 16 and 0x7a879d8a after.
constexpr std::array<uint32_t, 64> MakeRoundConstants() {
  std::array<uint32_t, 64> t{};
  for (unsigned j = 0; j < 64; ++j) t[j] = Rotl(j < 16 ? 0x79cc4519u : 0x7a879d8au, j);
  return t;
}
alignas(64) inline constexpr std::array<uint32_t, 64> kT = MakeRoundConstants();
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

// The forms of Compress and of CompressLanes / CompressWideLanes.
void CompressPortable(uint32_t state[8], const unsigned char* data, size_t blocks) noexcept;
void CompressLanesPortable(uint32_t state[8][kLanes], const uint32_t block[16][kLanes]) noexcept;
#if VEMO_SM3_X86
void CompressSsse3(uint32_t state[8], const unsigned char* data, size_t blocks);
void CompressAvx(uint32_t state[8], const unsigned char* data, size_t blocks);
#endif
#if VEMO_SM3_LANES_AVX2
void CompressLanesAvx2(uint32_t state[8][kLanes], const uint32_t block[16][kLanes]) noexcept;
namespace avx512_256 {
void CompressLanes(uint32_t state[8][kLanes], const uint32_t block[16][kLanes]) noexcept;
}
namespace avx512_512 {
void CompressWideLanes(uint32_t state[8][kWideLanes], const uint32_t block[16][kWideLanes]) noexcept;
}
#endif

}  // namespace vemo::sm3

#endif  // VEMO_SM3_ROUNDS_H
