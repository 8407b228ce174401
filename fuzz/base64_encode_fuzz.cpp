// Base64_encode against OpenSSL's EVP_EncodeBlock, and back through
// Base64_decode.
#include <vemo_encrypt.h>

#include <openssl/evp.h>

#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const vemo_fuzz::Bytes in(data, data + size);  // exact-size heap copy
  const std::string text = Base64_encode(in.empty() ? nullptr : in.data(), static_cast<uint32_t>(size));
  std::string ref(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&ref[0]), in.data(), static_cast<int>(size));
  VEMO_FUZZ_CHECK(n >= 0);
  ref.resize(static_cast<size_t>(n));
  VEMO_FUZZ_CHECK(text == ref);
  const std::string back = Base64_decode(text);
  VEMO_FUZZ_CHECK(back.size() == size && (size == 0 || std::memcmp(back.data(), in.data(), size) == 0));
  return 0;
}
