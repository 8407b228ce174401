// SM4_encrypt and SM4_decrypt against OpenSSL's SM4 (ECB, one block, no
// padding), including output written over the input or the key.
#include <vemo_encrypt.h>

#include "fuzz_util.h"
#include "support/openssl_reference.h"

#include <cstdio>
#include <cstdlib>

// Without OpenSSL's SM4 there is nothing to compare with: the replay test is
// reported as skipped (exit code 77).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (vemo_testing::ReferenceCipher("SM4-ECB") == nullptr) {
    std::fprintf(stderr, "skipped: the linked OpenSSL was built without SM4\n");
    std::exit(77);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemo_fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  const vemo_fuzz::Bytes key = in.Fixed(16);
  const vemo_fuzz::Bytes block = in.Fixed(16);

  unsigned char ref_enc[16], ref_dec[16];
  VEMO_FUZZ_CHECK(vemo_testing::Sm4Block(true, key.data(), block.data(), ref_enc));
  VEMO_FUZZ_CHECK(vemo_testing::Sm4Block(false, key.data(), block.data(), ref_dec));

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
