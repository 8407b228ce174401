// Aes_decrypt, Aes_decryptCBC, Des_decrypt and Des_decryptCBC on arbitrary
// ciphertexts, keys and IVs, against OpenSSL: the same success or failure,
// the same bytes, nothing written past count plus one block.
#include <vemo_encrypt.h>

#include "fuzz_util.h"
#include "support/openssl_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemo_fuzz::Input in(data, size);
  const uint8_t which = in.Byte() % 4;
  const vemo_fuzz::Bytes key = in.Fixed(32);
  const vemo_fuzz::Bytes iv = in.Fixed(16);
  const vemo_fuzz::Bytes ct = in.Rest();
  static const unsigned char kZero[16] = {};
  static const unsigned char kEmpty = 0;
  const unsigned char* input = ct.empty() ? &kEmpty : ct.data();
  const int32_t n = static_cast<int32_t>(ct.size());

  const size_t block = which < 2 ? 16 : 8;
  vemo_fuzz::Bytes out(ct.size() + block + 16, vemo_fuzz::kMarker);
  int32_t len = -7;
  int32_t r = 0;
  vemo_fuzz::Bytes ref;
  bool ok = false;
  switch (which) {
    case 0:
      r = Aes_decrypt(key.data(), input, n, out.data(), &len);
      ok = vemo_testing::EvpCipher(vemo_testing::ReferenceCipher("AES-256-ECB"), false, key.data(), nullptr, ct, ref);
      break;
    case 1:
      r = Aes_decryptCBC(input, n, key.data(), iv.data(), out.data(), &len);
      ok = vemo_testing::EvpCipher(vemo_testing::ReferenceCipher("AES-256-CBC"), false, key.data(), iv.data(), ct, ref);
      break;
    case 2:
      r = Des_decrypt(key.data(), input, n, out.data(), &len);
      ok = vemo_testing::EvpCipher(vemo_testing::ReferenceCipher("DES-ECB"), false, key.data(), nullptr, ct, ref);
      break;
    default:
      r = Des_decryptCBC(key.data(), input, n, out.data(), &len);
      ok = vemo_testing::EvpCipher(vemo_testing::ReferenceCipher("DES-CBC"), false, key.data(), kZero, ct, ref);
      break;
  }
  VEMO_FUZZ_CHECK(r == 0 || r == -1);
  VEMO_FUZZ_CHECK((r == 0) == ok);
  VEMO_FUZZ_CHECK(vemo_fuzz::AllMarker(out.data() + ct.size() + block, 16));
  if (r == 0) {
    VEMO_FUZZ_CHECK(len >= 0 && static_cast<size_t>(len) == ref.size());
    VEMO_FUZZ_CHECK(ref.empty() || std::memcmp(out.data(), ref.data(), ref.size()) == 0);
  } else {
    // Untouched, or the update step's count, never more than the input.
    VEMO_FUZZ_CHECK(len == -7 || (len >= 0 && static_cast<size_t>(len) <= ct.size()));
  }
  return 0;
}
