// Zeroing memory that held a secret: the one wipe function, and the memory
// owners that wipe what they held when they go.
#ifndef VEMO_FRAME_WIPE_H
#define VEMO_FRAME_WIPE_H

#include <openssl/crypto.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace vemo {

// Zeroes n bytes at p in a way the compiler may not drop as a dead store:
// memset, then an empty asm statement that takes the pointer and clobbers
// memory, so the zeros count as read. memset runs at the C library's full
// store width; OPENSSL_cleanse on x86-64 stores eight bytes at a time, which
// showed in the SM2 paths at 1 KiB. Compilers without GNU asm take
// OPENSSL_cleanse.
inline void SecureWipe(void* p, std::size_t n) noexcept {
  if (n == 0) return;
#if defined(__GNUC__) || defined(__clang__)
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  OPENSSL_cleanse(p, n);
#endif
}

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

#endif  // VEMO_FRAME_WIPE_H
