// Scoped owners for OpenSSL objects, C files and secret scratch memory, so that
// every return path releases what a call created.
#ifndef VEMO_FRAME_OSSL_PTR_H
#define VEMO_FRAME_OSSL_PTR_H

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
#  include <openssl/provider.h>
#endif

#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

namespace vemo {

template <auto F>
struct Free {
  template <class T>
  void operator()(T* p) const noexcept {
    F(p);
  }
};

// BN_clear_free wipes the number's words before releasing them.
struct BnClearFree {
  void operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
};
// RSA_free is deprecated in OpenSSL 3; the call lives in one .cpp that allows
// it, so that every user of RsaPtr stays free of deprecation warnings.
struct RsaFree {
  void operator()(RSA* p) const noexcept;
};
struct FileClose {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

using BnPtr = std::unique_ptr<BIGNUM, Free<&BN_free>>;
using SecretBnPtr = std::unique_ptr<BIGNUM, BnClearFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, Free<&BN_CTX_free>>;
using EcGroupPtr = std::unique_ptr<EC_GROUP, Free<&EC_GROUP_free>>;
using EcPointPtr = std::unique_ptr<EC_POINT, Free<&EC_POINT_free>>;
using SecretEcPointPtr = std::unique_ptr<EC_POINT, Free<&EC_POINT_clear_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, Free<&EVP_MD_CTX_free>>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Free<&EVP_CIPHER_CTX_free>>;
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
using EvpCipherPtr = std::unique_ptr<EVP_CIPHER, Free<&EVP_CIPHER_free>>;
#endif
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
using OsslLibCtxPtr = std::unique_ptr<OSSL_LIB_CTX, Free<&OSSL_LIB_CTX_free>>;
using OsslProviderPtr = std::unique_ptr<OSSL_PROVIDER, Free<&OSSL_PROVIDER_unload>>;
#endif
using RsaPtr = std::unique_ptr<RSA, RsaFree>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, Free<&EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Free<&EVP_PKEY_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Free<&BIO_free_all>>;
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// Allocator whose memory is wiped before it is released; for key streams,
// decrypted plaintext scratch and other secrets.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
  template <class U>
  bool operator!=(const WipingAllocator<U>&) const noexcept { return false; }
};

using SecureBytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

// Wipes a fixed-size object (an array of round keys, a scalar) when it goes.
template <class T>
class Wiped {
 public:
  Wiped() = default;
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { OPENSSL_cleanse(&value_, sizeof(value_)); }
  T& get() noexcept { return value_; }
  const T& get() const noexcept { return value_; }

 private:
  T value_{};
};

}  // namespace vemo

#endif  // VEMO_FRAME_OSSL_PTR_H
