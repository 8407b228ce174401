// Every SM4 code path this processor runs on the same key and data: the key
// schedule, one block each way with its schedule, and runs of blocks both
// ways (separate and in place), each against the table model.
#include <algorithm>
#include <vector>

#include "fuzz_util.h"
#include "sm4/sm4.h"
#include "support/cpu_override.h"
#include "support/sm4_model.h"

namespace {

namespace s4 = vemo::sm4;
namespace model = vemo_testing::sm4_model;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemo_fuzz::Input in(data, size);
  const vemo_fuzz::Bytes key = in.Fixed(16);
  vemo_fuzz::Bytes blocks = in.Take(16 * 80);
  blocks.resize(blocks.size() / 16 * 16);
  const size_t count = blocks.size() / 16;

  uint32_t rk_model[32];
  model::ExpandKey(key.data(), rk_model);
  std::vector<unsigned char> enc_model(blocks.size() + 16), dec_model(blocks.size() + 16);
  for (size_t b = 0; b < count; ++b) {
    model::Rounds(rk_model, false, blocks.data() + 16 * b, enc_model.data() + 16 * b);
    model::Rounds(rk_model, true, blocks.data() + 16 * b, dec_model.data() + 16 * b);
  }
  for (s4::Path path :
       {s4::Path::kPortable, s4::Path::kAesNi, s4::Path::kAesNiAvx2, s4::Path::kGfniAvx2, s4::Path::kGfniAvx512}) {
    if (!vemo_testing::UseSm4Path(path)) continue;
    uint32_t rk[32];
    s4::ExpandKey(key.data(), rk);
    for (int i = 0; i < 32; ++i) VEMO_FUZZ_CHECK(rk[i] == rk_model[i]);
    if (count > 0) {
      unsigned char one[16];
      s4::EncryptBlock(key.data(), blocks.data(), one);
      VEMO_FUZZ_CHECK(std::equal(one, one + 16, enc_model.begin()));
      s4::DecryptBlock(key.data(), blocks.data(), one);
      VEMO_FUZZ_CHECK(std::equal(one, one + 16, dec_model.begin()));
    }
    std::vector<unsigned char> out(blocks.size()), in_place(blocks.begin(), blocks.end());
    s4::CryptBlocks(rk, blocks.data(), out.data(), count);
    VEMO_FUZZ_CHECK(std::equal(out.begin(), out.end(), enc_model.begin()));
    s4::ReverseRoundKeys(rk);
    s4::CryptBlocks(rk, in_place.data(), in_place.data(), count);
    VEMO_FUZZ_CHECK(std::equal(in_place.begin(), in_place.end(), dec_model.begin()));
  }
  vemo::cpu::ResetForTesting();
  return 0;
}
