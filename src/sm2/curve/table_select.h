// Constant-time reads of one entry from the small tables of the scalar
// multiplications, with SSE2 or AVX2 on x86-64 (64-bit limbs). Every entry is
// loaded, and the one wanted is kept by a mask that a vector comparison of
// the index with the entry's number gives, so neither a branch nor an
// address depends on the index. The portable form of the same scan (for the
// other builds) is in scalar_mult.h.
//
// SSE2 is part of x86-64 and needs no check; AVX2 (half the instructions) is
// taken where the processor has it (frame/cpu.h, where tests may hide it), and its function carries its own target
// attribute, so the rest of the library needs no special flags. Valgrind's
// memcheck runs both (it does not run AVX-512, which is not used).
#ifndef VEMO_SM2_CURVE_TABLE_SELECT_H
#define VEMO_SM2_CURVE_TABLE_SELECT_H

#include "sm2/curve/field.h"

#if defined(VEMO_SM2_X64)
#  include <immintrin.h>

#  include <cstddef>
#  include <cstdint>

#  include "frame/cpu.h"

namespace vemo::sm2::ec::vector_select {

// Whether the reads use AVX2 (else SSE2).
inline bool UsesAvx2() { return cpu::Has(cpu::Feature::kAvx2); }

// out = entry index - 1 of kCount entries of kBytes bytes each; all zeros
// for index 0 (or any index above kCount). table needs no alignment.
template <size_t kBytes, size_t kCount>
__attribute__((always_inline)) inline void SelectSse2(const void* table, uint32_t index, void* out) {
  static_assert(kBytes % 16 == 0 && kBytes <= 16 * 8, "entries of whole 16-byte lanes, at most 8 of them");
  constexpr size_t kLanes = kBytes / 16;
  const auto* p = static_cast<const __m128i*>(table);
  const __m128i want = _mm_set1_epi32(static_cast<int>(index));
  const __m128i one = _mm_set1_epi32(1);
  __m128i number = one;  // the entry's number, j + 1
  __m128i acc[kLanes];
  VEMO_SM2_UNROLL
  for (size_t w = 0; w < kLanes; ++w) acc[w] = _mm_setzero_si128();
  VEMO_SM2_UNROLL
  for (size_t j = 0; j < kCount; ++j) {
    const __m128i mask = _mm_cmpeq_epi32(want, number);
    VEMO_SM2_UNROLL
    for (size_t w = 0; w < kLanes; ++w) acc[w] = _mm_or_si128(acc[w], _mm_and_si128(mask, _mm_loadu_si128(p + w)));
    number = _mm_add_epi32(number, one);
    p += kLanes;
  }
  auto* o = static_cast<__m128i*>(out);
  VEMO_SM2_UNROLL
  for (size_t w = 0; w < kLanes; ++w) _mm_storeu_si128(o + w, acc[w]);
}

// The same with 32-byte lanes. Entries of an odd number of 16-byte halves
// are not needed here.
template <size_t kBytes, size_t kCount>
__attribute__((target("avx2"), noinline)) void SelectAvx2(const void* table, uint32_t index, void* out) {
  static_assert(kBytes % 32 == 0 && kBytes <= 32 * 4, "entries of whole 32-byte lanes, at most 4 of them");
  constexpr size_t kLanes = kBytes / 32;
  const auto* p = static_cast<const __m256i*>(table);
  const __m256i want = _mm256_set1_epi32(static_cast<int>(index));
  const __m256i one = _mm256_set1_epi32(1);
  __m256i number = one;
  __m256i acc[kLanes];
  VEMO_SM2_UNROLL
  for (size_t w = 0; w < kLanes; ++w) acc[w] = _mm256_setzero_si256();
  VEMO_SM2_UNROLL
  for (size_t j = 0; j < kCount; ++j) {
    const __m256i mask = _mm256_cmpeq_epi32(want, number);
    VEMO_SM2_UNROLL
    for (size_t w = 0; w < kLanes; ++w)
      acc[w] = _mm256_or_si256(acc[w], _mm256_and_si256(mask, _mm256_loadu_si256(p + w)));
    number = _mm256_add_epi32(number, one);
    p += kLanes;
  }
  auto* o = static_cast<__m256i*>(out);
  VEMO_SM2_UNROLL
  for (size_t w = 0; w < kLanes; ++w) _mm256_storeu_si256(o + w, acc[w]);
}

// The processor's best of the two.
template <size_t kBytes, size_t kCount>
__attribute__((always_inline)) inline void Select(const void* table, uint32_t index, void* out) {
  if (UsesAvx2()) {  // public: the processor, not the index
    SelectAvx2<kBytes, kCount>(table, index, out);
  } else {
    SelectSse2<kBytes, kCount>(table, index, out);
  }
}

}  // namespace vemo::sm2::ec::vector_select

#endif  // VEMO_SM2_X64

#endif  // VEMO_SM2_CURVE_TABLE_SELECT_H
