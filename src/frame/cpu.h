// The x86 features that choose the library's vector code, read once with
// cpuid. Code compiled for them uses target attributes on its own functions,
// so the rest of the library needs no special flags and runs on any CPU.
#ifndef VEMO_FRAME_CPU_H
#define VEMO_FRAME_CPU_H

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

struct X86Features {
  bool sse2 = false;
  bool ssse3 = false;
  bool aes = false;
  bool pclmul = false;
  bool bmi2 = false;
  bool adx = false;
  // AVX, AVX2 and VAES count only where the system also saves the 256-bit
  // registers on a thread switch (OSXSAVE, and XCR0 bits 1 and 2).
  bool avx = false;
  bool avx2 = false;
  bool vaes = false;
  // GFNI's instructions on 128-bit vectors need nothing else; their VEX and
  // EVEX forms also need AVX or AVX-512.
  bool gfni = false;
  // AVX-512 F and VL (its instructions on 256-bit vectors too), where the
  // system also saves the mask and 512-bit registers (XCR0 bits 5 to 7).
  bool avx512vl = false;
  // AVX-512 BW (byte and word instructions on 512-bit vectors), same terms.
  bool avx512bw = false;
};

#if VEMO_X86_CPUID

inline X86Features DetectX86() {
  X86Features f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
  f.sse2 = (d & bit_SSE2) != 0;
  f.ssse3 = (c & bit_SSSE3) != 0;
  f.aes = (c & bit_AES) != 0;
  f.pclmul = (c & bit_PCLMUL) != 0;
  bool os_saves_ymm = false;
  bool os_saves_zmm = false;
  if ((c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0) {
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__ __volatile__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    os_saves_ymm = (xcr0_lo & 6) == 6;
    os_saves_zmm = (xcr0_lo & 0xE6) == 0xE6;
  }
  f.avx = os_saves_ymm;
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    f.bmi2 = (b & bit_BMI2) != 0;
    f.adx = (b & bit_ADX) != 0;
    f.avx2 = os_saves_ymm && (b & bit_AVX2) != 0;
    f.vaes = os_saves_ymm && (c & bit_VAES) != 0;
    f.gfni = (c & bit_GFNI) != 0;
    f.avx512vl = os_saves_zmm && (b & bit_AVX512F) != 0 && (b & bit_AVX512VL) != 0;
    f.avx512bw = f.avx512vl && (b & bit_AVX512BW) != 0;
  }
  return f;
}

inline const X86Features& X86() {
  static const X86Features features = DetectX86();
  return features;
}

#endif  // VEMO_X86_CPUID

}  // namespace vemo::cpu

#endif  // VEMO_FRAME_CPU_H
