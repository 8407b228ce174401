// Rsa_get_pub_key and Rsa_get_pri_key on arbitrary text. A key that loads
// must be a usable RSA key of the kind asked for.
#define OPENSSL_SUPPRESS_DEPRECATED  // RSA_size and RSA_free on the handles

#include <vemo_encrypt.h>

#include <openssl/rsa.h>

#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // zero-terminated copy
  if (void* pub = Rsa_get_pub_key(text.c_str())) {
    VEMO_FUZZ_CHECK(RSA_size(static_cast<RSA*>(pub)) > 0);
    RSA_free(static_cast<RSA*>(pub));
  }
  if (void* pri = Rsa_get_pri_key(text.c_str())) {
    const BIGNUM* d = nullptr;
    RSA_get0_key(static_cast<RSA*>(pri), nullptr, nullptr, &d);
    VEMO_FUZZ_CHECK(RSA_size(static_cast<RSA*>(pri)) > 0 && d != nullptr);
    RSA_free(static_cast<RSA*>(pri));
  }
  return 0;
}
