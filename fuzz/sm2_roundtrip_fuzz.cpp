// SM2_encrypt then SM2_decrypt, and SM2_sign then SM2_verify, under a fixed
// key pair for arbitrary messages; then one altered ciphertext byte must be
// rejected without output.
#include <vemo_encrypt.h>

#include "fuzz_util.h"
#include "sm2_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemo_fuzz::Input in(data, size);
  const uint32_t flip = in.U32();
  const vemo_fuzz::Bytes msg = in.Take(4096);
  if (msg.empty()) return 0;
  const auto& keys = vemo_fuzz::FixedSm2Keys();
  const int32_t n = static_cast<int32_t>(msg.size());

  vemo_fuzz::Bytes ct(msg.size() + 97);
  uint32_t len = static_cast<uint32_t>(ct.size());
  VEMO_FUZZ_CHECK(SM2_encrypt(keys.pub, msg.data(), n, ct.data(), &len) == 0);
  VEMO_FUZZ_CHECK(len == ct.size() && ct[0] == 0x04);

  vemo_fuzz::Bytes back(msg.size(), vemo_fuzz::kMarker);
  len = static_cast<uint32_t>(back.size());
  VEMO_FUZZ_CHECK(SM2_decrypt(keys.pri, ct.data(), static_cast<int32_t>(ct.size()), back.data(), &len) == 0);
  VEMO_FUZZ_CHECK(len == msg.size() && back == msg);

  unsigned char sig[64];
  const auto* pub = reinterpret_cast<const unsigned char*>(keys.pub.data());
  const auto* pri = reinterpret_cast<const unsigned char*>(keys.pri.data());
  VEMO_FUZZ_CHECK(SM2_sign(msg.data(), n, pub, pri, sig) == 0);
  VEMO_FUZZ_CHECK(SM2_verify(msg.data(), n, pub, sig) == 0);

  // Any change is caught: C1 no longer on the curve or a different shared
  // point (the hash check fails), a different C2 or C3 (the hash check fails).
  const size_t at = flip % ct.size();
  const unsigned char bit = static_cast<unsigned char>(1u << ((flip >> 24) % 8));
  if (at == 0) return 0;  // the format byte is never examined
  ct[at] ^= bit;
  vemo_fuzz::Bytes none(msg.size(), vemo_fuzz::kMarker);
  len = static_cast<uint32_t>(none.size());
  const int32_t r = SM2_decrypt(keys.pri, ct.data(), static_cast<int32_t>(ct.size()), none.data(), &len);
  VEMO_FUZZ_CHECK(r == vemo::sm2::decrypt::kC1NotAPoint || r == vemo::sm2::decrypt::kRejected);
  VEMO_FUZZ_CHECK(len == msg.size() && vemo_fuzz::AllMarker(none.data(), none.size()));
  return 0;
}
