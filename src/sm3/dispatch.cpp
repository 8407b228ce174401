// Which form of SM3's compression runs: the fastest this processor has, or
// the one a test selected.
#include "frame/cpu.h"
#include "frame/wipe.h"
#include "sm3/rounds.h"

#include <cstring>

namespace vemo::sm3 {

namespace {

using cpu::Feature;

// The code this processor runs, with the features tests hide left out.
Code Best() {
#if VEMO_SM3_X86
  const uint32_t f = cpu::Available();
  constexpr uint32_t kSsse3 = cpu::Bit(Feature::kSse2) | cpu::Bit(Feature::kSsse3);
  constexpr uint32_t kAvxBmi2 = kSsse3 | cpu::Bit(Feature::kAvx) | cpu::Bit(Feature::kBmi2);
  if ((f & kAvxBmi2) == kAvxBmi2) return Code::kAvxBmi2;
  if ((f & kSsse3) == kSsse3) return Code::kSsse3;
#endif
  return Code::kPortable;
}

LaneCode LaneCodeToRun() {
#if VEMO_SM3_LANES_AVX2
  const uint32_t f = cpu::Available();
  if ((f & cpu::Bit(Feature::kAvx2)) != 0) {
    return (f & cpu::Bit(Feature::kAvx512vl)) != 0 ? LaneCode::kAvx512 : LaneCode::kAvx2;
  }
#endif
  return LaneCode::kPortable;
}

}  // namespace

Code ActiveCode() noexcept { return Best(); }
LaneCode ActiveLaneCode() noexcept { return LaneCodeToRun(); }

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
  switch (Best()) {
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

}  // namespace vemo::sm3
