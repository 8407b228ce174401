// Zeroing memory that held a secret.
#ifndef VEMO_FRAME_WIPE_H
#define VEMO_FRAME_WIPE_H

#include <openssl/crypto.h>

#include <cstddef>
#include <cstring>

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

}  // namespace vemo

#endif  // VEMO_FRAME_WIPE_H
