// Which form of SM3's compression runs: the fastest this processor has, or
// the one a test selected.
#include "frame/cpu.h"
#include "frame/wipe.h"
#include "sm3/rounds.h"

#include <atomic>
#include <cstring>

namespace vemo::sm3 {

#if VEMO_SM3_X86
namespace {

bool HasSsse3() {
  const auto& cpu = vemo::cpu::X86();
  return cpu.sse2 && cpu.ssse3;
}

bool HasAvxBmi2() { return HasSsse3() && vemo::cpu::X86().avx && vemo::cpu::X86().bmi2; }

}  // namespace
#endif  // VEMO_SM3_X86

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

}  // namespace vemo::sm3
