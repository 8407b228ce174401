// SM2_decrypt under a fixed private key on arbitrary ciphertexts. Every
// result must be one of the codes it can return; a refusal writes nothing, a
// success exactly the message and its length.
#include <vemo_encrypt.h>

#include <set>

#include "fuzz_util.h"
#include "sm2_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const auto& keys = vemo_fuzz::FixedSm2Keys();
  const vemo_fuzz::Bytes ct(data, data + size);  // exact-size heap copy
  const size_t room = size >= 97 ? size - 97 : 0;
  // Exactly the room, then a guard of marker bytes.
  vemo_fuzz::Bytes out(room + 16, vemo_fuzz::kMarker);
  uint32_t len = static_cast<uint32_t>(room);
  const int32_t r =
      SM2_decrypt(keys.pri, ct.empty() ? nullptr : ct.data(), static_cast<int32_t>(size), out.data(), &len);
  // The codes SM2_decrypt can return (not those the header lists as no
  // longer occurring).
  namespace d = vemo::sm2::decrypt;
  static const std::set<int32_t> kCodes = {d::kOk,          d::kBadLengths,       d::kBadPrivateKey,
                                           d::kC1NotAPoint, d::kSharedAtInfinity, d::kNoScratch,
                                           d::kKdfFailed,   d::kRejected};
  VEMO_FUZZ_CHECK(kCodes.count(r) == 1);
  VEMO_FUZZ_CHECK(vemo_fuzz::AllMarker(out.data() + room, 16));
  if (r == 0) {
    VEMO_FUZZ_CHECK(len == room);
  } else {
    VEMO_FUZZ_CHECK(len == room && vemo_fuzz::AllMarker(out.data(), room));
  }
  if (size < 97) VEMO_FUZZ_CHECK(r == 1);
  return 0;
}
