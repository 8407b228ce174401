// Eight SM3 compressions side by side in AVX2's 256-bit vectors.
#include "sm3/lanes_x86.h"

#if VEMO_SM3_LANES_AVX2

namespace vemo::sm3 {

using namespace lanes_avx2;

__attribute__((target("avx2"))) void CompressLanesAvx2(uint32_t state[8][kLanes],
                                                       const uint32_t block[16][kLanes]) noexcept {
  static_assert(kLanes * sizeof(uint32_t) == sizeof(V8), "one vector per word of all lanes");
  VEMO_SM3_LANES_BODY;
}

}  // namespace vemo::sm3

#endif  // VEMO_SM3_LANES_AVX2
