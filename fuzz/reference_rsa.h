// OpenSSL's own RSA SHA-256 PKCS#1 v1.5 verification, as the reference for the
// targets that check signatures. The key text is read as the library reads
// it: up to its first zero byte, SubjectPublicKeyInfo first, then PKCS#1.
// Includers define OPENSSL_SUPPRESS_DEPRECATED: the RSA PEM readers are the
// ones the library itself uses.
#ifndef VEMO_FUZZ_REFERENCE_RSA_H
#define VEMO_FUZZ_REFERENCE_RSA_H

#include <openssl/err.h>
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

// OpenSSL's own PEM readers on zero-terminated text, as the library's
// loaders once called them: no pass phrase (so encrypted text fails without
// a prompt); public keys as SubjectPublicKeyInfo first, then as PKCS#1.
// The error queue is emptied first: OpenSSL 3's private-key reader decides
// whether to look past a block it could not use from the oldest error queued
// in the thread, so a queue left from earlier calls would change its answer.
inline int NoPassPhrase(char*, int, int, void*) { return -1; }

inline vemo::RsaPtr OpenSslPublicKey(const char* text) {
  ERR_clear_error();
  vemo::RsaPtr rsa;
  {
    vemo::BioPtr bio(BIO_new_mem_buf(text, -1));
    rsa.reset(PEM_read_bio_RSA_PUBKEY(bio.get(), nullptr, NoPassPhrase, nullptr));
  }
  if (!rsa) {
    vemo::BioPtr bio(BIO_new_mem_buf(text, -1));
    rsa.reset(PEM_read_bio_RSAPublicKey(bio.get(), nullptr, NoPassPhrase, nullptr));
  }
  ERR_clear_error();
  return rsa;
}

inline vemo::RsaPtr OpenSslPrivateKey(const char* text) {
  ERR_clear_error();
  vemo::BioPtr bio(BIO_new_mem_buf(text, -1));
  vemo::RsaPtr rsa(PEM_read_bio_RSAPrivateKey(bio.get(), nullptr, NoPassPhrase, nullptr));
  ERR_clear_error();
  return rsa;
}

// PEM_read_bio_RSAPrivateKey as it answers in a thread whose error queue
// holds an older error. OpenSSL 3's reader first runs its decoder framework
// over the blocks, and looks past a block it cannot use (a malformed one, one
// holding no private key, or a private key it cannot decode) only when the
// oldest queued error says "unsupported", as after ERR_clear_error; with an
// older error queued it gives up at the first such block and reads the text
// again with its PEM block reader, which stops at the first private-key
// block. OpenSSL 1.1.1 has only the second way.
inline vemo::RsaPtr OpenSslPrivateKeyAfterAnError(const char* text) {
  ERR_clear_error();
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  ERR_raise(ERR_LIB_USER, ERR_R_PASSED_INVALID_ARGUMENT);
#else
  ERR_put_error(ERR_LIB_USER, 0, ERR_R_PASSED_INVALID_ARGUMENT, __FILE__, __LINE__);
#endif
  vemo::BioPtr bio(BIO_new_mem_buf(text, -1));
  vemo::RsaPtr rsa(PEM_read_bio_RSAPrivateKey(bio.get(), nullptr, NoPassPhrase, nullptr));
  ERR_clear_error();
  return rsa;
}

// Whether OpenSSL's PEM block reader (PEM_bytes_read_bio, the armour reader
// of every PEM_read_bio_* function) finds a private-key block it can hand on
// without a pass phrase: the first block with a private-key label, every
// block before it well formed, and no header lines.
//
// OpenSSL 3's decoder framework ignores header lines of up to 10 bytes,
// which this reader refuses; the library reads the armour as this reader
// does, on every OpenSSL version.
inline bool OpenSslReadsPrivateArmour(const char* text) {
  ERR_clear_error();
  vemo::BioPtr bio(BIO_new_mem_buf(text, -1));
  unsigned char* der = nullptr;
  long length = 0;
  char* name = nullptr;
  const bool ok = PEM_bytes_read_bio(&der, &length, &name, PEM_STRING_EVP_PKEY, bio.get(), NoPassPhrase, nullptr) == 1;
  OPENSSL_clear_free(der, static_cast<size_t>(length));
  OPENSSL_free(name);
  ERR_clear_error();
  return ok;
}

// Whether the text's private key, as OpenSSL reads it, is an RSASSA-PSS key.
inline bool OpenSslKeyIsPss(const char* text) {
  ERR_clear_error();
  vemo::BioPtr bio(BIO_new_mem_buf(text, -1));
  vemo::EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassPhrase, nullptr));
  ERR_clear_error();
  return key && EVP_PKEY_id(key.get()) == EVP_PKEY_RSA_PSS;
}

}  // namespace vemo_fuzz

#endif  // VEMO_FUZZ_REFERENCE_RSA_H
