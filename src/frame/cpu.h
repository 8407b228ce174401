// The x86 features that choose the library's vector and carry-chain code: the
// one place that reads them (cpuid, once), and the one way for tests to hide
// a feature from the code that chooses. Code compiled for a feature uses
// target attributes on its own functions, so the rest of the library needs no
// special flags and runs on any CPU.
#ifndef VEMO_FRAME_CPU_H
#define VEMO_FRAME_CPU_H

#include <atomic>
#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#  define VEMO_X86_CPUID 1
#  include <cpuid.h>
// Older compilers' cpuid.h may lack the newer bits.
#  ifndef bit_GFNI
#    define bit_GFNI (1 << 8)
#  endif
#  ifndef bit_AVX512BW
#    define bit_AVX512BW (1u << 30)
#  endif
#else
#  define VEMO_X86_CPUID 0
#endif

namespace vemo::cpu {

// AVX, AVX2 and VAES count only where the system also saves the 256-bit
// registers on a thread switch (OSXSAVE, and XCR0 bits 1 and 2). GFNI's
// instructions on 128-bit vectors need nothing else; their VEX and EVEX forms
// also need AVX or AVX-512. kAvx512vl: AVX-512 F and VL (its instructions on
// 256-bit vectors too), where the system also saves the mask and 512-bit
// registers (XCR0 bits 5 to 7); kAvx512bw: AVX-512 BW (byte and word
// instructions on 512-bit vectors) on the same terms.
enum class Feature : unsigned {
  kSse2,
  kSsse3,
  kAes,
  kPclmul,
  kBmi2,
  kAdx,
  kAvx,
  kAvx2,
  kVaes,
  kGfni,
  kAvx512vl,
  kAvx512bw,
};

constexpr uint32_t Bit(Feature f) { return uint32_t{1} << static_cast<unsigned>(f); }

// The features this processor reports, as Bit() flags.
inline uint32_t Detect() {
  uint32_t f = 0;
#if VEMO_X86_CPUID
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return 0;
  if ((d & bit_SSE2) != 0) f |= Bit(Feature::kSse2);
  if ((c & bit_SSSE3) != 0) f |= Bit(Feature::kSsse3);
  if ((c & bit_AES) != 0) f |= Bit(Feature::kAes);
  if ((c & bit_PCLMUL) != 0) f |= Bit(Feature::kPclmul);
  bool os_saves_ymm = false;
  bool os_saves_zmm = false;
  if ((c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0) {
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__ __volatile__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    os_saves_ymm = (xcr0_lo & 6) == 6;
    os_saves_zmm = (xcr0_lo & 0xE6) == 0xE6;
  }
  if (os_saves_ymm) f |= Bit(Feature::kAvx);
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    if ((b & bit_BMI2) != 0) f |= Bit(Feature::kBmi2);
    if ((b & bit_ADX) != 0) f |= Bit(Feature::kAdx);
    if (os_saves_ymm && (b & bit_AVX2) != 0) f |= Bit(Feature::kAvx2);
    if (os_saves_ymm && (c & bit_VAES) != 0) f |= Bit(Feature::kVaes);
    if ((c & bit_GFNI) != 0) f |= Bit(Feature::kGfni);
    if (os_saves_zmm && (b & bit_AVX512F) != 0 && (b & bit_AVX512VL) != 0) {
      f |= Bit(Feature::kAvx512vl);
      if ((b & bit_AVX512BW) != 0) f |= Bit(Feature::kAvx512bw);
    }
  }
#endif
  return f;
}

// The test override: features hidden, and features claimed; and the
// features the code may use, kept up to date with them so that a choice
// costs one load (kUnknown until the first use reads the processor).
inline std::atomic<uint32_t> g_masked_for_testing{0};
inline std::atomic<uint32_t> g_forced_for_testing{0};
constexpr uint32_t kUnknown = uint32_t{1} << 31;
inline std::atomic<uint32_t> g_available{kUnknown};

inline uint32_t Recompute() {
  static const uint32_t detected = Detect();
  const uint32_t a = (detected | g_forced_for_testing.load(std::memory_order_relaxed)) &
                     ~g_masked_for_testing.load(std::memory_order_relaxed);
  g_available.store(a, std::memory_order_relaxed);
  return a;
}

// The features the code may use, as Bit() flags: the processor's, less those
// a test hides (and plus those it claims).
inline uint32_t Available() {
  const uint32_t a = g_available.load(std::memory_order_relaxed);
  return a != kUnknown ? a : Recompute();
}

// Whether the code that needs f may run.
inline bool Has(Feature f) { return (Available() & Bit(f)) != 0; }

// Whether it may use every feature of `all` (Bit() flags).
inline bool HasAll(uint32_t all) { return (Available() & all) == all; }

// The same as named fields, for code that tests several at once.
struct X86Features {
  bool sse2, ssse3, aes, pclmul, bmi2, adx, avx, avx2, vaes, gfni, avx512vl, avx512bw;
};
inline X86Features X86() {
  const uint32_t f = Available();
  auto has = [f](Feature x) { return (f & Bit(x)) != 0; };
  return {has(Feature::kSse2), has(Feature::kSsse3), has(Feature::kAes),      has(Feature::kPclmul),
          has(Feature::kBmi2), has(Feature::kAdx),   has(Feature::kAvx),      has(Feature::kAvx2),
          has(Feature::kVaes), has(Feature::kGfni),  has(Feature::kAvx512vl), has(Feature::kAvx512bw)};
}

// For tests only, process-wide: kMasked hides f, so that every choice falls
// back to the code without it; kDetected undoes that. kForced claims f
// whatever the processor says, for the constant-time check, whose virtual
// processor hides ADX while it runs the ADX code; the code of a feature the
// processor lacks faults.
enum class Override { kDetected, kMasked, kForced };
inline void OverrideForTesting(Feature f, Override how) {
  const uint32_t bit = Bit(f);
  g_masked_for_testing.fetch_and(~bit, std::memory_order_relaxed);
  g_forced_for_testing.fetch_and(~bit, std::memory_order_relaxed);
  if (how == Override::kMasked) g_masked_for_testing.fetch_or(bit, std::memory_order_relaxed);
  if (how == Override::kForced) g_forced_for_testing.fetch_or(bit, std::memory_order_relaxed);
  Recompute();
}

// Every feature back to what the processor reports.
inline void ResetForTesting() {
  g_masked_for_testing.store(0, std::memory_order_relaxed);
  g_forced_for_testing.store(0, std::memory_order_relaxed);
  Recompute();
}

}  // namespace vemo::cpu

#endif  // VEMO_FRAME_CPU_H
