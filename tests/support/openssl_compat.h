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
#include <openssl/evp.h>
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
  static constexpr const char* kNames[] = {"AES-256-ECB", "AES-256-CBC", "DES-ECB",
                                           "DES-CBC",     "SM4-ECB",     "SM4-CBC"};
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  OSSL_LIB_CTX* ctx_ = nullptr;
  OSSL_PROVIDER* default_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
  std::map<std::string, EVP_CIPHER*> ciphers_;
#else
  std::map<std::string, const EVP_CIPHER*> ciphers_;
#endif
};

// OpenSSL's SM3; nullptr when this OpenSSL has none.
inline const EVP_MD* ReferenceSm3() {
#ifndef OPENSSL_NO_SM3
  return EVP_sm3();
#else
  return nullptr;
#endif
}

// One set for the whole process, made on first use and kept until exit (so
// that no order of static destruction against OpenSSL's own clean-up
// matters, and threads may use it until the last moment).
inline const ReferenceCiphers& TheReferenceCiphers() {
  static const ReferenceCiphers* ciphers = new ReferenceCiphers;
  return *ciphers;
}

}  // namespace vemo_testing

#endif  // VEMO_TESTS_SUPPORT_OPENSSL_COMPAT_H
