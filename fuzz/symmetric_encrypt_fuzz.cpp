// Aes_encrypt, Aes_encryptCBC, Des_encrypt and Des_encryptCBC against
// OpenSSL's EVP with PKCS#7 padding, and back through each decrypting twin.
#include <vemo_encrypt.h>

#include "fuzz_util.h"
#include "support/openssl_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemo_fuzz::Input in(data, size);
  const uint8_t which = in.Byte() % 4;
  const bool null_iv = (which == 1) && (in.Byte() & 1);
  const vemo_fuzz::Bytes key = in.Fixed(32);
  const vemo_fuzz::Bytes iv = in.Fixed(16);
  const vemo_fuzz::Bytes msg = in.Rest();
  static const unsigned char kZero[16] = {};
  static const unsigned char kEmpty = 0;
  const unsigned char* input = msg.empty() ? &kEmpty : msg.data();
  const int32_t n = static_cast<int32_t>(msg.size());

  const size_t block = which < 2 ? 16 : 8;
  const size_t expected = (msg.size() / block + 1) * block;
  vemo_fuzz::Bytes out(expected + 16, vemo_fuzz::kMarker), back(expected + 16, vemo_fuzz::kMarker);
  int32_t len = 0, back_len = 0;
  vemo_fuzz::Bytes ref;
  int32_t r = 0, r2 = 0;
  bool ok = false;
  switch (which) {
    case 0:
      r = Aes_encrypt(key.data(), input, n, out.data(), &len);
      ok = vemo_testing::EvpCipher(vemo_testing::ReferenceCipher("AES-256-ECB"), true, key.data(), nullptr, msg, ref);
      r2 = Aes_decrypt(key.data(), out.data(), len, back.data(), &back_len);
      break;
    case 1: {
      const unsigned char* v = null_iv ? nullptr : iv.data();
      r = Aes_encryptCBC(input, n, key.data(), v, out.data(), &len);
      ok = vemo_testing::EvpCipher(vemo_testing::ReferenceCipher("AES-256-CBC"), true, key.data(),
                                   null_iv ? kZero : iv.data(), msg, ref);
      r2 = Aes_decryptCBC(out.data(), len, key.data(), v, back.data(), &back_len);
      break;
    }
    case 2:
      r = Des_encrypt(key.data(), input, n, out.data(), &len);
      ok = vemo_testing::EvpCipher(vemo_testing::ReferenceCipher("DES-ECB"), true, key.data(), nullptr, msg, ref);
      r2 = Des_decrypt(key.data(), out.data(), len, back.data(), &back_len);
      break;
    default:
      r = Des_encryptCBC(key.data(), input, n, out.data(), &len);
      ok = vemo_testing::EvpCipher(vemo_testing::ReferenceCipher("DES-CBC"), true, key.data(), kZero, msg, ref);
      r2 = Des_decryptCBC(key.data(), out.data(), len, back.data(), &back_len);
      break;
  }
  VEMO_FUZZ_CHECK(ok && r == 0);
  VEMO_FUZZ_CHECK(static_cast<size_t>(len) == expected && ref.size() == expected);
  VEMO_FUZZ_CHECK(std::memcmp(out.data(), ref.data(), expected) == 0);
  VEMO_FUZZ_CHECK(vemo_fuzz::AllMarker(out.data() + expected, 16));
  VEMO_FUZZ_CHECK(r2 == 0 && static_cast<size_t>(back_len) == msg.size());
  VEMO_FUZZ_CHECK(msg.empty() || std::memcmp(back.data(), msg.data(), msg.size()) == 0);
  return 0;
}
