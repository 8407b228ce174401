// Where the OpenSSL references find their algorithms. Everything that
// depends on the OpenSSL version lives here.
//
// Single DES sits in OpenSSL 3's legacy provider. The references fetch every
// cipher from a library context of their own holding the default and legacy
// providers, and leave the default context as the library under test finds
// it.
#ifndef VEMO_TESTS_SUPPORT_OPENSSL_COMPAT_H
#define VEMO_TESTS_SUPPORT_OPENSSL_COMPAT_H

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/opensslconf.h>
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
#  include <openssl/provider.h>
#endif

#include <map>
#include <string>

namespace vemo_testing {

// The ciphers the references use, fetched once; nullptr for one this
// OpenSSL does not have.
class ReferenceCiphers {
 public:
  ReferenceCiphers() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    ctx_ = OSSL_LIB_CTX_new();
    default_ = OSSL_PROVIDER_load(ctx_, "default");
    legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
    for (const char* name : kNames) ciphers_[name] = EVP_CIPHER_fetch(ctx_, name, nullptr);
#else
    for (const char* name : kNames) ciphers_[name] = EVP_get_cipherbyname(name);
#endif
  }
  ReferenceCiphers(const ReferenceCiphers&) = delete;
  ReferenceCiphers& operator=(const ReferenceCiphers&) = delete;

  const EVP_CIPHER* Get(const std::string& name) const {
    const auto it = ciphers_.find(name);
    return it == ciphers_.end() ? nullptr : it->second;
  }

 private:
  static constexpr const char* kNames[] = {"AES-256-ECB", "AES-256-CBC", "AES-256-CTR", "AES-256-GCM", "DES-ECB",
                                           "DES-CBC",     "SM4-ECB",     "SM4-CBC",     "SM4-CTR",     "SM4-GCM"};
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  OSSL_LIB_CTX* ctx_ = nullptr;
  OSSL_PROVIDER* default_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
  std::map<std::string, EVP_CIPHER*> ciphers_;
#else
  std::map<std::string, const EVP_CIPHER*> ciphers_;
#endif
};

// OpenSSL's SM3, or null. Builds configured without it lack the
// declaration (OPENSSL_NO_SM3) or, on OpenSSL 3, may lack the algorithm in
// the loaded providers; tests that compare with OpenSSL's own SM3 ask here
// and skip when it is missing. Fetched once and kept for the process.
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

// One set for the whole process, made on first use and kept until exit (so
// that no order of static destruction against OpenSSL's own clean-up
// matters, and threads may use it until the last moment).
inline const ReferenceCiphers& TheReferenceCiphers() {
  static const ReferenceCiphers* ciphers = new ReferenceCiphers;
  return *ciphers;
}

}  // namespace vemo_testing

#endif  // VEMO_TESTS_SUPPORT_OPENSSL_COMPAT_H
