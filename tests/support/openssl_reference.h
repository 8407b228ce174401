// OpenSSL's own implementations of the library's primitives, as the
// references that tests, fuzz targets and benchmarks compare against: one
// function per job, none of them leaning on anything the library sets up.
#ifndef VEMO_TESTS_SUPPORT_OPENSSL_REFERENCE_H
#define VEMO_TESTS_SUPPORT_OPENSSL_REFERENCE_H

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "support/bytes.h"
#include "support/openssl_compat.h"
#include "support/ossl_owners.h"
#include "support/sm2_curve_model.h"

namespace vemo_testing {

// OpenSSL's cipher of that name ("AES-256-ECB", "AES-256-CBC", "AES-256-CTR",
// "AES-256-GCM", "DES-ECB",
// "DES-CBC", "SM4-ECB", "SM4-CBC", "SM4-CTR", "SM4-GCM"); nullptr when this
// OpenSSL lacks it.
inline const EVP_CIPHER* ReferenceCipher(const std::string& name) { return TheReferenceCiphers().Get(name); }

// One-shot cipher over the whole input with PKCS#7 padding, or none (iv may
// be nullptr for ECB); false when OpenSSL refuses, for decryption a bad
// length or padding.
inline bool EvpCipher(const EVP_CIPHER* cipher, bool encrypt, const unsigned char* key, const unsigned char* iv,
                      const Bytes& in, Bytes& out, bool padding = true) {
  vemo::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || cipher == nullptr) return false;
  out.assign(in.size() + 32, 0);
  int n1 = 0, n2 = 0;
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1) return false;
  if (!padding && EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) return false;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size())) != 1) return false;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) return false;
  out.resize(static_cast<size_t>(n1 + n2));
  return true;
}

// What the update step alone writes when decrypting this input (OpenSSL
// holds back the last block until the final step); -1 on refusal.
inline int EvpDecryptUpdateCount(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv,
                                 const Bytes& in) {
  vemo::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || cipher == nullptr || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key, iv) != 1) return -1;
  Bytes out(in.size() + 32);
  int n = -1;
  if (EVP_DecryptUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1) return -1;
  return n;
}

// The digest of the bytes (EVP_sm3(), EVP_md5(), EVP_sha256()...); empty
// when OpenSSL refuses.
inline Bytes EvpDigest(const EVP_MD* md, const unsigned char* data, size_t n) {
  Bytes d(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (md == nullptr || EVP_Digest(data, n, d.data(), &len, md, nullptr) != 1) return {};
  d.resize(len);
  return d;
}
inline Bytes EvpDigest(const EVP_MD* md, const Bytes& data) { return EvpDigest(md, data.data(), data.size()); }

// SM3 of the bytes; empty when this OpenSSL has no SM3.
inline Bytes Sm3(const Bytes& data) { return EvpDigest(OpenSslSm3(), data.data(), data.size()); }

// SM4 on one 16-byte block (ECB, no padding); false when this OpenSSL has no
// SM4.
inline bool Sm4Block(bool encrypt, const unsigned char* key, const unsigned char* in, unsigned char* out) {
  const Bytes block(in, in + 16);
  Bytes result;
  if (!EvpCipher(ReferenceCipher("SM4-ECB"), encrypt, key, nullptr, block, result, false) || result.size() != 16)
    return false;
  std::copy(result.begin(), result.end(), out);
  return true;
}

// A fresh RSA key of that size with exponent 65537; empty on failure.
inline vemo_testing::EvpPkeyPtr GenerateRsa(int bits) {
  EVP_PKEY* key = nullptr;
  vemo_testing::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
      EVP_PKEY_keygen(ctx.get(), &key) != 1) {
    return nullptr;
  }
  return vemo_testing::EvpPkeyPtr(key);
}

// A fresh EC key on the named curve (e.g. NID_X9_62_prime256v1); empty on
// failure.
inline vemo_testing::EvpPkeyPtr GenerateEc(int curve_nid) {
  EVP_PKEY* key = nullptr;
  vemo_testing::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), curve_nid) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) {
    return nullptr;
  }
  return vemo_testing::EvpPkeyPtr(key);
}

// Everything written to a memory BIO so far.
inline std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// The key as PEM text: SubjectPublicKeyInfo, or unencrypted PKCS#8 for the
// private half; empty on failure.
inline std::string PemOf(EVP_PKEY* key, bool private_key) {
  vemo::BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || key == nullptr) return {};
  const int ok = private_key ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                             : PEM_write_bio_PUBKEY(bio.get(), key);
  if (ok != 1) return {};
  return BioText(bio.get());
}

// SHA-256 PKCS#1 v1.5 signature of the bytes; empty on failure.
inline Bytes RsaSha256Sign(EVP_PKEY* key, const unsigned char* data, size_t n) {
  vemo_testing::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  size_t len = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, data, n) != 1) {
    return {};
  }
  Bytes sig(len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, data, n) != 1) return {};
  sig.resize(len);
  return sig;
}
inline Bytes RsaSha256Sign(EVP_PKEY* key, const Bytes& data) { return RsaSha256Sign(key, data.data(), data.size()); }

// Whether sig is a valid SHA-256 PKCS#1 v1.5 signature of msg under key.
inline bool RsaSha256Verify(EVP_PKEY* key, const unsigned char* sig, size_t sig_len, const unsigned char* msg,
                            size_t msg_len) {
  vemo_testing::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  return ctx && key != nullptr && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), sig, sig_len, msg, msg_len) == 1;
}

// The SM2 curve's order n and base point G, as 32-byte big-endian numbers
// and a 65-byte uncompressed point, from the curve built on its published
// parameters (which every OpenSSL build can do, with or without SM2).
struct Sm2Curve {
  Bytes n = Bytes(32);
  Bytes g = Bytes(65);

  Sm2Curve() {
    const Sm2CurveModel model;
    const EC_GROUP* group = model.group();
    if (BN_bn2binpad(EC_GROUP_get0_order(group), n.data(), 32) != 32) throw std::runtime_error("order");
    if (EC_POINT_point2oct(group, EC_GROUP_get0_generator(group), POINT_CONVERSION_UNCOMPRESSED, g.data(), g.size(),
                           nullptr) != 65)
      throw std::runtime_error("generator");
  }

  // n - k as 32 big-endian bytes, for small k.
  Bytes NMinus(unsigned k) const {
    vemo::BnPtr v(BN_bin2bn(n.data(), 32, nullptr));
    BN_sub_word(v.get(), k);
    Bytes out(32);
    BN_bn2binpad(v.get(), out.data(), 32);
    return out;
  }
};

// OpenSSL's verdict on a SHA-256 PKCS#1 v1.5 signature under a key given as
// text, read as the library reads it: up to its first zero byte,
// SubjectPublicKeyInfo first, then PKCS#1. 1 for a valid signature, 0 for
// any other outcome, -1 when the text holds no RSA public key in either
// form. The RSA PEM readers are deprecated in OpenSSL 3; they are the ones
// the library itself uses.
#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
#  pragma warning(push)
#  pragma warning(disable : 4996)
#endif
inline int RsaSha256VerifyPem(const std::string& pem, const unsigned char* sig, size_t sig_len,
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
  vemo_testing::EvpPkeyPtr key(EVP_PKEY_new());
  if (!key || EVP_PKEY_set1_RSA(key.get(), rsa.get()) != 1) return 0;
  return RsaSha256Verify(key.get(), sig, sig_len, msg, msg_len) ? 1 : 0;
}

// OpenSSL's own PEM key readers on zero-terminated text, as the library's
// loaders once called them: no pass phrase (so encrypted text fails without
// a prompt); public keys as SubjectPublicKeyInfo first, then as PKCS#1. The
// error queue is emptied first: OpenSSL 3's private-key reader decides
// whether to look past a block it cannot use from the oldest error queued in
// the thread (see RsaPrivateKeyPemAfterAnError).
inline int NoPassPhrase(char*, int, int, void*) { return -1; }

inline vemo::RsaPtr RsaPublicKeyPem(const char* text) {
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

inline vemo::RsaPtr RsaPrivateKeyPem(const char* text) {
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
inline vemo::RsaPtr RsaPrivateKeyPemAfterAnError(const char* text) {
  ERR_clear_error();
  ERR_put_error(ERR_LIB_USER, 0, ERR_R_PASSED_INVALID_ARGUMENT, __FILE__, __LINE__);
  vemo::BioPtr bio(BIO_new_mem_buf(text, -1));
  vemo::RsaPtr rsa(PEM_read_bio_RSAPrivateKey(bio.get(), nullptr, NoPassPhrase, nullptr));
  ERR_clear_error();
  return rsa;
}

// Whether OpenSSL's PEM block reader (PEM_bytes_read_bio, the armour reader
// of every PEM_read_bio_* function) finds a private-key block it can hand on
// without a pass phrase: the first block with a private-key label, every
// block before it well formed, and no header lines. OpenSSL 3's decoder
// framework ignores header lines of up to 10 bytes, which this reader
// refuses.
inline bool PemBlockReaderFindsPrivateKey(const char* text) {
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
inline bool PemPrivateKeyIsRsaPss(const char* text) {
  ERR_clear_error();
  vemo::BioPtr bio(BIO_new_mem_buf(text, -1));
  vemo_testing::EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassPhrase, nullptr));
  ERR_clear_error();
  return key && EVP_PKEY_id(key.get()) == EVP_PKEY_RSA_PSS;
}
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#elif defined(_MSC_VER)
#  pragma warning(pop)
#endif

}  // namespace vemo_testing

#endif  // VEMO_TESTS_SUPPORT_OPENSSL_REFERENCE_H
