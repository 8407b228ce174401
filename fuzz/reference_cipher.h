// OpenSSL's own AES-256 and single DES with PKCS#7 padding, as references
// for the differential targets. Single DES comes from a library context of
// the target's own with the legacy provider, as under OpenSSL 3 it must.
#ifndef VEMO_FUZZ_REFERENCE_CIPHER_H
#define VEMO_FUZZ_REFERENCE_CIPHER_H

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>

#include "frame/ossl_ptr.h"
#include "fuzz_util.h"

namespace vemo_fuzz {

struct ReferenceCiphers {
  OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(ctx, "legacy");
  OSSL_PROVIDER* base = OSSL_PROVIDER_load(ctx, "default");
  EVP_CIPHER* des_ecb = EVP_CIPHER_fetch(ctx, "DES-ECB", nullptr);
  EVP_CIPHER* des_cbc = EVP_CIPHER_fetch(ctx, "DES-CBC", nullptr);
  ReferenceCiphers() {
    if (des_ecb == nullptr || des_cbc == nullptr) std::abort();
  }
};

// Kept for the whole run; fuzz processes end without unloading.
inline const ReferenceCiphers& References() {
  static const ReferenceCiphers* refs = new ReferenceCiphers;
  return *refs;
}

// false when OpenSSL refuses (for decryption: bad length or padding).
inline bool Reference(const EVP_CIPHER* cipher, bool encrypt, const unsigned char* key, const unsigned char* iv,
                      const Bytes& in, Bytes& out) {
  vemo::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  out.assign(in.size() + 16, 0);
  int n1 = 0, n2 = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1) return false;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size())) != 1) return false;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) return false;
  out.resize(static_cast<size_t>(n1 + n2));
  return true;
}

}  // namespace vemo_fuzz

#endif  // VEMO_FUZZ_REFERENCE_CIPHER_H
