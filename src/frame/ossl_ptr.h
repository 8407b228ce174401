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
#include <openssl/x509.h>
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
#  include <openssl/provider.h>
#endif

#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

#include "frame/wipe.h"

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
using EvpMdPtr = std::unique_ptr<EVP_MD, Free<&EVP_MD_free>>;
#endif
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
using OsslLibCtxPtr = std::unique_ptr<OSSL_LIB_CTX, Free<&OSSL_LIB_CTX_free>>;
using OsslProviderPtr = std::unique_ptr<OSSL_PROVIDER, Free<&OSSL_PROVIDER_unload>>;
#endif
using RsaPtr = std::unique_ptr<RSA, RsaFree>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, Free<&EVP_PKEY_free>>;
// PKCS8_PRIV_KEY_INFO_free wipes the private key it holds.
using Pkcs8InfoPtr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Free<&PKCS8_PRIV_KEY_INFO_free>>;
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
    SecureWipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const WipingAllocator<U>&) const noexcept {
    return false;
  }
};

using SecureBytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

// Wipes a fixed-size object (an array of round keys, a scalar) when it goes.
template <class T>
class Wiped {
 public:
  Wiped() = default;
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { SecureWipe(&value_, sizeof(value_)); }
  T& get() noexcept { return value_; }
  const T& get() const noexcept { return value_; }

 private:
  T value_{};
};

// A big-number context with one frame open: BN_CTX_start on creation,
// BN_CTX_end and BN_CTX_free when it goes. BN_CTX_free wipes every number the
// context handed out.
class BnCtxFrame {
 public:
  explicit BnCtxFrame(BN_CTX* ctx) noexcept : ctx_(ctx) {
    if (ctx_) BN_CTX_start(ctx_.get());
  }
  ~BnCtxFrame() {
    if (ctx_) BN_CTX_end(ctx_.get());
  }
  BnCtxFrame(const BnCtxFrame&) = delete;
  BnCtxFrame& operator=(const BnCtxFrame&) = delete;
  explicit operator bool() const noexcept { return static_cast<bool>(ctx_); }
  BN_CTX* get() const noexcept { return ctx_.get(); }

 private:
  BnCtxPtr ctx_;
};

// Zero-filled scratch memory from OpenSSL's allocator (CRYPTO_zalloc), wiped
// and released with CRYPTO_clear_free. Empty after a failed allocation, which
// includes a size of 0.
class ScratchBytes {
 public:
  explicit ScratchBytes(std::size_t size) noexcept
      : data_(size == 0 ? nullptr : static_cast<unsigned char*>(OPENSSL_zalloc(size))), size_(data_ ? size : 0) {}
  ~ScratchBytes() {
    SecureWipe(data_, size_);
    OPENSSL_free(data_);
  }
  ScratchBytes(const ScratchBytes&) = delete;
  ScratchBytes& operator=(const ScratchBytes&) = delete;
  explicit operator bool() const noexcept { return data_ != nullptr; }
  unsigned char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  unsigned char* data_;
  std::size_t size_;
};

}  // namespace vemo

#endif  // VEMO_FRAME_OSSL_PTR_H
