// Rsa_get_pub_key and Rsa_get_pri_key on arbitrary text, against OpenSSL's
// PEM readers on the same text (PEM_read_bio_RSA_PUBKEY, then
// PEM_read_bio_RSAPublicKey; PEM_read_bio_RSAPrivateKey): both refuse the
// text, or both give the same key (n, e, d, p, q). A key that loads must be
// usable.
//
// Differences by design, each checked to be only that:
//  * the library reads private keys as OpenSSL's PEM block reader does, on
//    every version: it stops at the first block with a private-key label,
//    and refuses it when it carries header lines or cannot be decoded.
//    OpenSSL 3's private-key reader is looser in two rare cases: with an
//    empty error queue it looks past blocks it cannot use (see
//    RsaPrivateKeyPemAfterAnError), and it ignores header lines of up to
//    10 bytes (see PemBlockReaderFindsPrivateKey). There the library refuses;
//  * a PKCS#8 key restricted to RSASSA-PSS, which OpenSSL hands out as an
//    RSA object, is refused;
//  * OpenSSL 1.1.1 keeps a UTF-8 byte-order mark in front of a begin line,
//    which OpenSSL 3 and the library drop: texts holding one are only
//    compared with OpenSSL 3.
#define OPENSSL_SUPPRESS_DEPRECATED  // the RSA object interface of the handles

#include <vemo_encrypt.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <cstring>

#include "fuzz_util.h"
#include "support/openssl_reference.h"

namespace {

bool SameNumber(const BIGNUM* a, const BIGNUM* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return BN_cmp(a, b) == 0;
}

// Same outcome: both null, or equal n, e, d, p and q.
bool SameKey(const RSA* ours, const RSA* theirs) {
  if (ours == nullptr || theirs == nullptr) return ours == theirs;
  return SameNumber(RSA_get0_n(ours), RSA_get0_n(theirs)) && SameNumber(RSA_get0_e(ours), RSA_get0_e(theirs)) &&
         SameNumber(RSA_get0_d(ours), RSA_get0_d(theirs)) && SameNumber(RSA_get0_p(ours), RSA_get0_p(theirs)) &&
         SameNumber(RSA_get0_q(ours), RSA_get0_q(theirs));
}

void Report(const char* what, const RSA* ours, const RSA* theirs) {
  std::fprintf(stderr, "%s: library %s, OpenSSL %s\n", what, ours ? "loaded a key" : "refused",
               theirs ? "loaded a key" : "refused");
}

bool HasByteOrderMark(const std::string& text) { return text.find("\xEF\xBB\xBF") != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // zero-terminated copy
  const char* pem = text.c_str();
  const bool compare = OpenSSL_version_num() >= 0x30000000L || !HasByteOrderMark(text.substr(0, std::strlen(pem)));

  vemo::RsaPtr pub(static_cast<RSA*>(Rsa_get_pub_key(pem)));
  if (pub) VEMO_FUZZ_CHECK(RSA_size(pub.get()) > 0 && RSA_get0_d(pub.get()) == nullptr);
  if (compare) {
    const vemo::RsaPtr theirs = vemo_testing::RsaPublicKeyPem(pem);
    if (!SameKey(pub.get(), theirs.get())) Report("public key", pub.get(), theirs.get());
    VEMO_FUZZ_CHECK(SameKey(pub.get(), theirs.get()));
  }

  vemo::RsaPtr pri(static_cast<RSA*>(Rsa_get_pri_key(pem)));
  if (pri) VEMO_FUZZ_CHECK(RSA_size(pri.get()) > 0 && RSA_get0_d(pri.get()) != nullptr);
  if (compare) {
    vemo::RsaPtr theirs = vemo_testing::RsaPrivateKeyPem(pem);
    // Past unusable blocks only with an empty error queue: as with an error queued.
    if (!SameKey(pri.get(), theirs.get())) theirs = vemo_testing::RsaPrivateKeyPemAfterAnError(pem);
    const bool refused_by_design =
        !pri && theirs &&
        (!vemo_testing::PemBlockReaderFindsPrivateKey(pem) || vemo_testing::PemPrivateKeyIsRsaPss(pem));
    if (!refused_by_design) {
      if (!SameKey(pri.get(), theirs.get())) Report("private key", pri.get(), theirs.get());
      VEMO_FUZZ_CHECK(SameKey(pri.get(), theirs.get()));
    }
  }
  return 0;
}
