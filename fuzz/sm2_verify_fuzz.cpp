// SM2_verify on arbitrary messages, keys and signatures. The first byte picks
// the key: a fixed valid key (so that arbitrary signatures reach the
// signature equations) or 65 bytes from the input.
#include <vemo_encrypt.h>

#include <set>

#include "fuzz_util.h"
#include "sm2_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemo_fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  vemo_fuzz::Bytes key;
  if (mode & 1) {
    const std::string& k = vemo_fuzz::FixedSm2Keys().pub;
    key.assign(k.begin(), k.end());
  } else {
    key = in.Fixed(65);
  }
  const vemo_fuzz::Bytes sig = in.Fixed(64);
  const vemo_fuzz::Bytes msg = in.Rest();
  const int32_t r =
      SM2_verify(msg.empty() ? nullptr : msg.data(), static_cast<int32_t>(msg.size()), key.data(), sig.data());
  // The codes SM2_verify can return (not those the header lists as no longer
  // occurring).
  namespace v = vemo::sm2::verify;
  static const std::set<int32_t> kCodes = {v::kOk,    v::kBadArgument,  v::kBadR,          v::kBadS,
                                           v::kTZero, v::kBadPublicKey, v::kSumAtInfinity, v::kMismatch};
  VEMO_FUZZ_CHECK(kCodes.count(r) == 1);
  if (msg.empty()) VEMO_FUZZ_CHECK(r == 100);
  return 0;
}
