// OpenSSL's own RSA SHA-256 PKCS#1 v1.5 verification, as the reference for the
// targets that check signatures. The key text is read as the library reads
// it: up to its first zero byte, SubjectPublicKeyInfo first, then PKCS#1.
// Includers define OPENSSL_SUPPRESS_DEPRECATED: the RSA PEM readers are the
// ones the library itself uses.
#ifndef VEMO_FUZZ_REFERENCE_RSA_H
#define VEMO_FUZZ_REFERENCE_RSA_H

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <string>

#include "frame/ossl_ptr.h"

namespace vemo_fuzz {

// 1 for a valid signature, 0 for any other outcome, -1 when the key text
// holds no RSA public key in either accepted form.
inline int OpenSslRsaVerify(const std::string& pem, const unsigned char* sig, size_t sig_len,
                            const unsigned char* msg, size_t msg_len) {
  const std::string text(pem.c_str());
  vemo::RsaPtr rsa;
  {
    vemo::BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    rsa.reset(PEM_read_bio_RSA_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  }
  if (!rsa) {
    vemo::BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    rsa.reset(PEM_read_bio_RSAPublicKey(bio.get(), nullptr, nullptr, nullptr));
  }
  if (!rsa) return -1;
  vemo::EvpPkeyPtr key(EVP_PKEY_new());
  if (!key || EVP_PKEY_set1_RSA(key.get(), rsa.get()) != 1) return 0;
  vemo::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return 0;
  return EVP_DigestVerify(ctx.get(), sig, sig_len, msg, msg_len) == 1 ? 1 : 0;
}

}  // namespace vemo_fuzz

#endif  // VEMO_FUZZ_REFERENCE_RSA_H
