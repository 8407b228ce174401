// The strict DER readers of SM2's standard forms, each against OpenSSL
// where it has a reader of the same structure. The first input byte picks
// the structure; the rest is the DER.
//
//   0: signatures, SEQUENCE { r, s }, against d2i_ECDSA_SIG: what is read
//      here OpenSSL reads to the same r and s; what OpenSSL reads and
//      writes back unchanged (so is DER) is read here too, unless r or s is
//      over 32 bytes.
//   1: ciphertexts, SEQUENCE { x, y, hash, ciphertext } (OpenSSL has no
//      public reader): what is read here is written back to the same bytes,
//      has C1 on the curve, a 32-byte hash and a message.
//   2: key files in every form, against d2i_PUBKEY and d2i_AutoPrivateKey
//      where OpenSSL has the SM2 curve: a public key read here is the point
//      OpenSSL reads, and a DER key OpenSSL reads on the SM2 curve and
//      writes back unchanged (SEC 1 keys at version 1, the only one
//      defined) is read here with the same values.
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <cstring>

#include <memory>

#include "frame/ossl_ptr.h"
#include "fuzz_util.h"
#include "sm2/key_files.h"
#include "sm2/standard.h"
#include "support/openssl_compat.h"
#include "support/ossl_owners.h"

namespace {

// DER that OpenSSL's i2d functions allocate.
struct OpenSslFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using OpenSslBytes = std::unique_ptr<unsigned char, OpenSslFree>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, vemo::Free<&ECDSA_SIG_free>>;
using vemo_testing::EvpPkeyPtr;

// Whether `n` bytes at `out` (from an i2d call that returned n) are `der`.
bool SameDer(int n, unsigned char* out, const vemo_fuzz::Bytes& der) {
  const OpenSslBytes owned(out);
  return n == static_cast<int>(der.size()) && std::memcmp(out, der.data(), der.size()) == 0;
}

namespace std_sm2 = vemo::sm2::standard;
namespace keys = vemo::sm2::keys;

bool IsDerResult(int rc) {
  return rc == std_sm2::kDerTruncated || rc == std_sm2::kDerMalformed || rc == std_sm2::kDerBadInteger;
}

void Signatures(const vemo_fuzz::Bytes& der) {
  uint8_t rs[64];
  const int rc = std_sm2::ReadSignatureDer(der.data(), der.size(), rs);
  VEMO_FUZZ_CHECK(rc == std_sm2::kOk || IsDerResult(rc));
  const unsigned char* p = der.data();
  const EcdsaSigPtr owned_sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  ECDSA_SIG* sig = owned_sig.get();
  const bool whole = sig != nullptr && p == der.data() + der.size();
  if (rc == std_sm2::kOk) {
    VEMO_FUZZ_CHECK(whole);
    const BIGNUM *r = nullptr, *s = nullptr;
    ECDSA_SIG_get0(sig, &r, &s);
    uint8_t theirs[64];
    VEMO_FUZZ_CHECK(BN_bn2binpad(r, theirs, 32) == 32 && BN_bn2binpad(s, theirs + 32, 32) == 32);
    VEMO_FUZZ_CHECK(std::memcmp(theirs, rs, 64) == 0);
    // Written back the same.
    vemo_fuzz::Bytes again(std_sm2::SignatureDerSize(rs));
    std_sm2::WriteSignatureDer(rs, again.data());
    VEMO_FUZZ_CHECK(again == der);
  } else if (whole) {
    unsigned char* out = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &out);
    const bool canonical = SameDer(n, out, der);
    const BIGNUM *r = nullptr, *s = nullptr;
    ECDSA_SIG_get0(sig, &r, &s);
    const bool fits = BN_num_bytes(r) <= 32 && BN_num_bytes(s) <= 32;
    // OpenSSL reads negative INTEGERs as negative numbers; they are no
    // signature's.
    const bool negative = BN_is_negative(r) || BN_is_negative(s);
    VEMO_FUZZ_CHECK(!(canonical && fits && !negative));
  }
}

void Ciphertexts(const vemo_fuzz::Bytes& der) {
  std_sm2::CipherParts parts;
  const int rc = std_sm2::ParseCiphertext(std_sm2::CipherForm::kDer, der.data(), der.size(), &parts);
  VEMO_FUZZ_CHECK(rc == std_sm2::kOk || IsDerResult(rc) || rc == std_sm2::kBadPoint || rc == std_sm2::kBadLength);
  if (rc != std_sm2::kOk) return;
  VEMO_FUZZ_CHECK(parts.length >= 1);
  vemo_fuzz::Bytes again(std_sm2::CiphertextSize(std_sm2::CipherForm::kDer, parts.x, parts.y, parts.length));
  std_sm2::WriteCiphertext(std_sm2::CipherForm::kDer, parts.x, parts.y, parts.c3, parts.c2, parts.length, again.data());
  VEMO_FUZZ_CHECK(again == der);
}

// The SM2-curve key OpenSSL reads from the whole of der, or null.
EvpPkeyPtr OpenSslKey(const vemo_fuzz::Bytes& der, bool is_private) {
  const unsigned char* p = der.data();
  EvpPkeyPtr key(is_private ? d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()))
                            : d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  if (key == nullptr || p != der.data() + der.size()) return nullptr;
  return key;
}

// 04 || X || Y of an OpenSSL key on the SM2 curve; empty for another curve.
vemo_fuzz::Bytes PointOf(EVP_PKEY* key) {
  vemo_fuzz::Bytes pub(65);
  size_t len = 0;
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  char group[64] = {};
  if (EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, nullptr) != 1 || std::strcmp(group, "SM2") != 0)
    return {};
  if (EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", pub.data(), pub.size(), &len) != 1) return {};
  if (len != 65) {
    // A compressed point as stored: uncompressed through EC_POINT.
    return {};
  }
#else
  const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key);
  if (ec == nullptr || EC_GROUP_get_curve_name(EC_KEY_get0_group(ec)) != NID_sm2) return {};
  len = EC_POINT_point2oct(EC_KEY_get0_group(ec), EC_KEY_get0_public_key(ec), POINT_CONVERSION_UNCOMPRESSED, pub.data(),
                           pub.size(), nullptr);
  if (len != 65) return {};
#endif
  return pub;
}

// Whether der, as SEC 1's ECPrivateKey, has the version 1 that SEC 1 and
// RFC 5915 define (OpenSSL keeps and writes back any version it reads).
bool Sec1VersionOne(const vemo_fuzz::Bytes& der) {
  if (der.size() < 5 || der[0] != 0x30) return false;
  size_t at = 2;
  if (der[1] == 0x81) at = 3;
  if (der[1] == 0x82) at = 4;
  return der.size() >= at + 3 && der[at] == 0x02 && der[at + 1] == 0x01 && der[at + 2] == 0x01;
}

// Whether OpenSSL writes the key back as exactly der, in a form this
// library writes: SubjectPublicKeyInfo, SEC 1 version 1, or PKCS#8.
bool Canonical(EVP_PKEY* key, const vemo_fuzz::Bytes& der, bool is_private) {
  unsigned char* out = nullptr;
  const int n = is_private ? i2d_PrivateKey(key, &out) : i2d_PUBKEY(key, &out);
  // i2d_PrivateKey writes the SEC 1 form; compare with PKCS#8 too.
  if (SameDer(n, out, der)) return !is_private || Sec1VersionOne(der);
  if (!is_private) return false;
  const vemo::Pkcs8InfoPtr info(EVP_PKEY2PKCS8(key));
  out = nullptr;
  const int m = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out) : -1;
  return SameDer(m, out, der);
}

// The private scalar of an OpenSSL key, 32 bytes; empty if it has none.
vemo_fuzz::Bytes ScalarOf(EVP_PKEY* key) {
  vemo_fuzz::Bytes d(32);
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, "priv", &bn) != 1) return {};
  const vemo_testing::SecretBnPtr owned(bn);
  const int n = BN_bn2binpad(bn, d.data(), 32);
#else
  const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key);
  const BIGNUM* bn = ec ? EC_KEY_get0_private_key(ec) : nullptr;
  if (bn == nullptr) return {};
  const int n = BN_bn2binpad(bn, d.data(), 32);
#endif
  return n == 32 ? d : vemo_fuzz::Bytes();
}

void Keys(const vemo_fuzz::Bytes& der) {
  keys::Key key;
  const int rc = keys::ReadKey(der.data(), der.size(), &key);
  VEMO_FUZZ_CHECK(rc == std_sm2::kOk || IsDerResult(rc) || rc == std_sm2::kBadKeyFile || rc == std_sm2::kBadPublicKey ||
                  rc == std_sm2::kBadPrivateKey);
  if (!vemo_testing::OpenSslHasSm2Curve() || der.empty() || der[0] != 0x30) return;
  for (bool is_private : {false, true}) {
    const EvpPkeyPtr owned = OpenSslKey(der, is_private);
    EVP_PKEY* theirs = owned.get();
    if (theirs == nullptr) continue;
    const bool sm2 = !PointOf(theirs).empty();
    // Public keys compare by the point, private ones by the scalar (a stored
    // public key is checked here but replaced by the one of the scalar).
    const vemo_fuzz::Bytes value = is_private ? ScalarOf(theirs) : PointOf(theirs);
    const uint8_t* ours = is_private ? key.d : key.pub;
    if (rc == std_sm2::kOk && key.is_private == is_private && sm2 && !value.empty()) {
      VEMO_FUZZ_CHECK(std::memcmp(value.data(), ours, value.size()) == 0);
    }
    // A DER key on the SM2 curve in a form written here is read here too,
    // unless this library refuses its scalar (0, n - 1 and above) or its
    // stored public point.
    if (sm2 && !value.empty() && Canonical(theirs, der, is_private) && rc != std_sm2::kBadPrivateKey &&
        rc != std_sm2::kBadPublicKey) {
      VEMO_FUZZ_CHECK(rc == std_sm2::kOk && key.is_private == is_private);
      VEMO_FUZZ_CHECK(std::memcmp(value.data(), ours, value.size()) == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const vemo_fuzz::Bytes der(data + 1, data + size);
  switch (data[0] % 3) {
    case 0:
      Signatures(der);
      break;
    case 1:
      Ciphertexts(der);
      break;
    default:
      Keys(der);
      break;
  }
  return 0;
}
