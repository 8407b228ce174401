// Running each form of the library's processor-dependent code in turn, by
// hiding processor features (frame/cpu.h): the tests, fuzz targets and
// benchmarks name the form they want, and these helpers hide what stands
// above it.
#ifndef VEMO_TESTS_SUPPORT_CPU_OVERRIDE_H
#define VEMO_TESTS_SUPPORT_CPU_OVERRIDE_H

#include <initializer_list>

#include "frame/cpu.h"
#include "sm3/sm3.h"
#include "sm4/ghash.h"
#include "sm4/sm4.h"

namespace vemo_testing {

using vemo::cpu::Feature;

// Hides each of `features` (every other feature as the processor reports it).
inline void HideOnly(std::initializer_list<Feature> features) {
  vemo::cpu::ResetForTesting();
  for (Feature f : features) vemo::cpu::OverrideForTesting(f, vemo::cpu::Override::kMasked);
}

// Every feature back to what the processor reports when it goes.
struct CpuRestore {
  CpuRestore() = default;
  CpuRestore(const CpuRestore&) = delete;
  CpuRestore& operator=(const CpuRestore&) = delete;
  ~CpuRestore() { vemo::cpu::ResetForTesting(); }
};

// The AES-256 members: kAuto, the library's own code at its widest (the
// 256-bit forms where the processor has them); kOwnNarrow, the own code
// with the 128-bit instructions only (VAES hidden); kOpenSsl, OpenSSL's EVP
// (the AES instructions hidden).
enum class AesCode { kAuto, kOwnNarrow, kOpenSsl };
inline void UseAesCode(AesCode code) {
  switch (code) {
    case AesCode::kAuto:
      HideOnly({});
      break;
    case AesCode::kOwnNarrow:
      HideOnly({Feature::kVaes});
      break;
    case AesCode::kOpenSsl:
      HideOnly({Feature::kAes});
      break;
  }
}

// SM3's compression (vemo::sm3::Code), and kAuto with nothing hidden. False
// when this build or processor lacks the form.
enum class Sm3Code { kAuto, kPortable, kSsse3, kAvxBmi2 };
inline bool UseSm3Code(Sm3Code code) {
  using vemo::sm3::ActiveCode;
  using vemo::sm3::Code;
  switch (code) {
    case Sm3Code::kAuto:
      HideOnly({});
      return true;
    case Sm3Code::kPortable:
      HideOnly({Feature::kSsse3});
      return ActiveCode() == Code::kPortable;
    case Sm3Code::kSsse3:
      HideOnly({Feature::kAvx});
      return ActiveCode() == Code::kSsse3;
    case Sm3Code::kAvxBmi2:
      HideOnly({});
      return ActiveCode() == Code::kAvxBmi2;
  }
  return false;
}

// SM3's side-by-side compression (vemo::sm3::LaneCode), and kAuto with
// nothing hidden. False when this build or processor lacks the form.
enum class Sm3LaneCode { kAuto, kPortable, kAvx2, kAvx512 };
inline bool UseSm3LaneCode(Sm3LaneCode code) {
  using vemo::sm3::ActiveLaneCode;
  using vemo::sm3::LaneCode;
  switch (code) {
    case Sm3LaneCode::kAuto:
      HideOnly({});
      return true;
    case Sm3LaneCode::kPortable:
      HideOnly({Feature::kAvx2});
      return ActiveLaneCode() == LaneCode::kPortable;
    case Sm3LaneCode::kAvx2:
      HideOnly({Feature::kAvx512vl});
      return ActiveLaneCode() == LaneCode::kAvx2;
    case Sm3LaneCode::kAvx512:
      HideOnly({});
      return ActiveLaneCode() == LaneCode::kAvx512;
  }
  return false;
}

// SM4's block path (vemo::sm4::Path): the features above it hidden, so
// that it is the fastest left (kAuto: nothing hidden). False when this build
// or processor lacks the path.
inline bool UseSm4Path(vemo::sm4::Path path) {
  using vemo::sm4::Path;
  switch (path) {
    case Path::kAuto:
      HideOnly({});
      return true;
    case Path::kPortable:
      HideOnly({Feature::kAes, Feature::kGfni});
      break;
    case Path::kAesNi:
      HideOnly({Feature::kGfni, Feature::kAvx2});
      break;
    case Path::kAesNiAvx2:
      HideOnly({Feature::kGfni});
      break;
    case Path::kGfniAvx2:
      HideOnly({Feature::kAvx512vl});
      break;
    case Path::kGfniAvx512:
      HideOnly({});
      break;
  }
  return vemo::sm4::ActivePath() == path;
}

// GHASH's multiplication for the objects made afterwards: the portable one
// (PCLMULQDQ hidden) or PCLMULQDQ. False when the processor lacks it.
inline bool UseGhashPortable(bool portable) {
  HideOnly(portable ? std::initializer_list<Feature>{Feature::kPclmul} : std::initializer_list<Feature>{});
  return portable != vemo::sm4::Ghash::UsesCarrylessMultiply();
}

}  // namespace vemo_testing

#endif  // VEMO_TESTS_SUPPORT_CPU_OVERRIDE_H
