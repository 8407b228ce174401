// Rsa_verify on arbitrary signatures and data, against OpenSSL's own
// SHA-256 PKCS#1 v1.5 verification under the same key. The first byte picks
// a fixed key or key text taken from the input.
#define OPENSSL_SUPPRESS_DEPRECATED  // the reference loads keys as the library does

#include <vemo_encrypt.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "fuzz_util.h"
#include "rsa_keys.h"
#include "support/openssl_reference.h"
#include "support/ossl_owners.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemo_fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  std::string pem = vemo_fuzz::kRsaPublicPem;
  if (mode & 1) {
    const size_t n = in.Byte() << 8 | in.Byte();
    pem = vemo_fuzz::AsString(in.Take(n));
  }
  const size_t sig_len = in.Byte() << 8 | in.Byte();
  const vemo_fuzz::Bytes sig = in.Take(sig_len);
  const vemo_fuzz::Bytes msg = in.Rest();
  static const unsigned char kEmpty = 0;
  const int32_t r = Rsa_verify(pem, sig.empty() ? &kEmpty : sig.data(), static_cast<uint32_t>(sig.size()),
                               msg.empty() ? &kEmpty : msg.data(), static_cast<uint32_t>(msg.size()));
  VEMO_FUZZ_CHECK(r == 0 || r == -1);
  if (pem.empty() || pem[0] == '\0') {
    VEMO_FUZZ_CHECK(r == -1);
    return 0;
  }
  const int ref = vemo_testing::RsaSha256VerifyPem(pem, sig.data(), sig.size(), msg.data(), msg.size());
  VEMO_FUZZ_CHECK((r == 0) == (ref == 1));
  return 0;
}
