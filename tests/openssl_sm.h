// Whether the linked OpenSSL offers SM3 and the SM2 curve. Builds configured
// without them lack the declarations (OPENSSL_NO_SM3, OPENSSL_NO_SM2) or, on
// OpenSSL 3, may lack the algorithm in the loaded providers; tests that
// compare with OpenSSL's own SM3 or SM2 ask here and skip when it is missing.
#ifndef VEMO_TESTS_OPENSSL_SM_H
#define VEMO_TESTS_OPENSSL_SM_H

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/opensslconf.h>

namespace vemo_test {

// OpenSSL's SM3, or null. Fetched once and kept for the process.
inline const EVP_MD* OpenSslSm3() {
#if defined(OPENSSL_NO_SM3)
  return nullptr;
#elif OPENSSL_VERSION_NUMBER >= 0x30000000L
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SM3", nullptr);
  return md;
#else
  static const EVP_MD* const md = EVP_get_digestbyname("SM3");
  return md;
#endif
}

// True when OpenSSL knows the SM2 curve by name (its own SM2 key operations
// need that too).
inline bool OpenSslHasSm2Curve() {
#if defined(OPENSSL_NO_SM2)
  return false;
#else
  static const bool has = [] {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    EC_GROUP_free(group);
    return group != nullptr;
  }();
  return has;
#endif
}

constexpr const char kNoOpenSslSm3[] = "the linked OpenSSL was built without SM3";
constexpr const char kNoOpenSslSm2[] = "the linked OpenSSL was built without the SM2 curve";

}  // namespace vemo_test

#endif  // VEMO_TESTS_OPENSSL_SM_H
