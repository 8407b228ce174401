// OpenSSL 3's own SM2 (EVP), as the reference the standard forms are
// checked against: key generation, the key's raw values, encryption,
// decryption, signing and verification with an identity. Each is available
// only where the linked OpenSSL has SM2 in its EVP layer (3.0 and later,
// not built without SM2); Sm2EvpMissing() names why it is not.
#ifndef VEMO_TESTS_SUPPORT_SM2_OPENSSL_H
#define VEMO_TESTS_SUPPORT_SM2_OPENSSL_H

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

#include "support/bytes.h"
#include "support/openssl_compat.h"
#include "support/ossl_owners.h"

namespace vemo_testing {

#if OPENSSL_VERSION_NUMBER >= 0x30000000L && !defined(OPENSSL_NO_SM2) && !defined(OPENSSL_NO_SM3)
#  define VEMO_TEST_EVP_SM2 1
#endif

// Empty when OpenSSL can run SM2 through EVP here; otherwise the reason.
inline std::string Sm2EvpMissing() {
#if defined(VEMO_TEST_EVP_SM2)
  if (!OpenSslHasSm2Curve() || OpenSslSm3() == nullptr) return "the linked OpenSSL was built without SM2 or SM3";
  return "";
#else
  return "the linked OpenSSL has no SM2 in its EVP interface (it needs 3.0 or later, built with SM2 and SM3)";
#endif
}

#if defined(VEMO_TEST_EVP_SM2)

inline vemo_testing::EvpPkeyPtr Sm2EvpKeygen() {
  return vemo_testing::EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
}

// 04 || X || Y and the 32-byte scalar of an OpenSSL key.
inline Bytes Sm2EvpPublic(EVP_PKEY* key) {
  Bytes pub(65);
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key, "pub", pub.data(), pub.size(), &len) != 1 || len != 65) return {};
  return pub;
}
inline Bytes Sm2EvpPrivate(EVP_PKEY* key) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, "priv", &bn) != 1) return {};
  vemo::BnPtr owner(bn);
  Bytes d(32);
  if (BN_bn2binpad(bn, d.data(), 32) != 32) return {};
  return d;
}

// A key from PEM or DER text (a public or a private one).
inline vemo_testing::EvpPkeyPtr Sm2EvpRead(const Bytes& file, bool is_private) {
  vemo::BioPtr bio(BIO_new_mem_buf(file.data(), static_cast<int>(file.size())));
  EVP_PKEY* key = nullptr;
  if (!file.empty() && file[0] == '-') {
    key = is_private ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                     : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  } else {
    key = is_private ? d2i_PrivateKey_bio(bio.get(), nullptr) : d2i_PUBKEY_bio(bio.get(), nullptr);
  }
  return vemo_testing::EvpPkeyPtr(key);
}

inline Bytes Sm2EvpWritePem(EVP_PKEY* key, bool is_private) {
  vemo::BioPtr bio(BIO_new(BIO_s_mem()));
  const int ok = is_private ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                            : PEM_write_bio_PUBKEY(bio.get(), key);
  if (ok != 1) return {};
  char* p = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &p);
  return Bytes(p, p + n);
}

// The DER ciphertext of OpenSSL's SM2 encryption, and its decryption.
inline Bytes Sm2EvpEncrypt(EVP_PKEY* key, const Bytes& m) {
  vemo_testing::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  size_t len = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &len, m.data(), m.size()) != 1)
    return {};
  Bytes out(len);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, m.data(), m.size()) != 1) return {};
  out.resize(len);
  return out;
}
// Empty on failure (a message is never empty here).
inline Bytes Sm2EvpDecrypt(EVP_PKEY* key, const Bytes& c) {
  vemo_testing::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  size_t len = 0;
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &len, c.data(), c.size()) != 1)
    return {};
  Bytes out(len);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, c.data(), c.size()) != 1) return {};
  out.resize(len);
  return out;
}

// DER signature of SM3(Z || M) with the identity, and its check (1 valid).
inline Bytes Sm2EvpSign(EVP_PKEY* key, const std::string& id, const Bytes& m) {
  // The digest context borrows pctx: it goes first.
  vemo_testing::EvpPkeyCtxPtr pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  vemo_testing::EvpMdCtxPtr md(EVP_MD_CTX_new());
  if (!md || !pctx || EVP_PKEY_CTX_set1_id(pctx.get(), id.data(), id.size()) != 1) return {};
  EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
  size_t len = 0;
  if (EVP_DigestSignInit(md.get(), nullptr, OpenSslSm3(), nullptr, key) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &len, m.data(), m.size()) != 1)
    return {};
  Bytes sig(len);
  if (EVP_DigestSign(md.get(), sig.data(), &len, m.data(), m.size()) != 1) return {};
  sig.resize(len);
  return sig;
}
inline int Sm2EvpVerify(EVP_PKEY* key, const std::string& id, const Bytes& m, const Bytes& sig) {
  // The digest context borrows pctx: it goes first.
  vemo_testing::EvpPkeyCtxPtr pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  vemo_testing::EvpMdCtxPtr md(EVP_MD_CTX_new());
  if (!md || !pctx || EVP_PKEY_CTX_set1_id(pctx.get(), id.data(), id.size()) != 1) return -1;
  EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
  if (EVP_DigestVerifyInit(md.get(), nullptr, OpenSslSm3(), nullptr, key) != 1) return -1;
  return EVP_DigestVerify(md.get(), sig.data(), sig.size(), m.data(), m.size());
}

#endif  // VEMO_TEST_EVP_SM2

}  // namespace vemo_testing

#endif  // VEMO_TESTS_SUPPORT_SM2_OPENSSL_H
