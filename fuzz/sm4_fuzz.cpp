// SM4_encrypt and SM4_decrypt against OpenSSL's SM4 (ECB, one block, no
// padding), including output written over the input or the key.
// Where the linked OpenSSL lacks SM4, the library's own results in separate
// memory are the reference.
#include <vemo_encrypt.h>

#include "fuzz_util.h"
#include "support/openssl_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemo_fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  const vemo_fuzz::Bytes key = in.Fixed(16);
  const vemo_fuzz::Bytes block = in.Fixed(16);

  unsigned char ref_enc[16], ref_dec[16];
  if (vemo_testing::ReferenceCipher("SM4-ECB") != nullptr) {
    VEMO_FUZZ_CHECK(vemo_testing::Sm4Block(true, key.data(), block.data(), ref_enc));
    VEMO_FUZZ_CHECK(vemo_testing::Sm4Block(false, key.data(), block.data(), ref_dec));
  } else {
    // An OpenSSL built without SM4: the library's results in separate memory
    // stand in, so that the round trip and the overlapping cases still count.
    VEMO_FUZZ_CHECK(SM4_encrypt(key.data(), block.data(), ref_enc) == 0);
    VEMO_FUZZ_CHECK(SM4_decrypt(key.data(), block.data(), ref_dec) == 0);
  }

  // Output in separate memory, with a guard of marker bytes behind it.
  vemo_fuzz::Bytes out(32, vemo_fuzz::kMarker);
  VEMO_FUZZ_CHECK(SM4_encrypt(key.data(), block.data(), out.data()) == 0);
  VEMO_FUZZ_CHECK(std::memcmp(out.data(), ref_enc, 16) == 0 && vemo_fuzz::AllMarker(out.data() + 16, 16));
  VEMO_FUZZ_CHECK(SM4_decrypt(key.data(), out.data(), out.data()) == 0);
  VEMO_FUZZ_CHECK(std::memcmp(out.data(), block.data(), 16) == 0);

  vemo_fuzz::Bytes buf = mode & 1 ? key : block;  // the output overwrites the key or the input
  if (mode & 1) {
    VEMO_FUZZ_CHECK(SM4_decrypt(buf.data(), block.data(), buf.data()) == 0);
  } else {
    VEMO_FUZZ_CHECK(SM4_decrypt(key.data(), buf.data(), buf.data()) == 0);
  }
  VEMO_FUZZ_CHECK(std::memcmp(buf.data(), ref_dec, 16) == 0);
  return 0;
}
