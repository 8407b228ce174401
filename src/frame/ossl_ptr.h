// Scoped owners for the OpenSSL objects the library creates, so that every
// return path releases what a call created. The owners that wipe memory are
// in frame/wipe.h, the C file owner in frame/file_ptr.h, and owners only the
// tests use in tests/support/ossl_owners.h.
#ifndef VEMO_FRAME_OSSL_PTR_H
#define VEMO_FRAME_OSSL_PTR_H

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
#  include <openssl/provider.h>
#endif

#include <memory>

namespace vemo {

template <auto F>
struct Free {
  template <class T>
  void operator()(T* p) const noexcept {
    F(p);
  }
};

// RSA objects are the library's key handles, though OpenSSL 3 deprecates
// their interface: the deprecation warning is silenced for this call alone,
// so that every user of RsaPtr builds without warnings.
struct RsaFree {
  void operator()(RSA* p) const noexcept {
#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
#  pragma warning(push)
#  pragma warning(disable : 4996)
#endif
    RSA_free(p);
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#elif defined(_MSC_VER)
#  pragma warning(pop)
#endif
  }
};

using BnPtr = std::unique_ptr<BIGNUM, Free<&BN_free>>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Free<&EVP_CIPHER_CTX_free>>;
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
using EvpCipherPtr = std::unique_ptr<EVP_CIPHER, Free<&EVP_CIPHER_free>>;
using OsslLibCtxPtr = std::unique_ptr<OSSL_LIB_CTX, Free<&OSSL_LIB_CTX_free>>;
using OsslProviderPtr = std::unique_ptr<OSSL_PROVIDER, Free<&OSSL_PROVIDER_unload>>;
#endif
using RsaPtr = std::unique_ptr<RSA, RsaFree>;
// PKCS8_PRIV_KEY_INFO_free wipes the private key it holds.
using Pkcs8InfoPtr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Free<&PKCS8_PRIV_KEY_INFO_free>>;
using BioPtr = std::unique_ptr<BIO, Free<&BIO_free_all>>;

}  // namespace vemo

#endif  // VEMO_FRAME_OSSL_PTR_H
