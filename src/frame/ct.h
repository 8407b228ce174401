// Constant-time checking with Valgrind's memcheck. In a build with
// VEMO_CT_CHECK defined, VEMO_CT_SECRET marks bytes as undefined: memcheck then
// reports every branch and every memory address that depends on them, which
// is what a secret must never decide. VEMO_CT_PUBLIC marks bytes as defined
// again, for values that are public by design (a signature once computed, a
// ciphertext, a result code); each use says why the value may be public.
// Elsewhere both are no-ops and cost nothing.
#ifndef VEMO_FRAME_CT_H
#define VEMO_FRAME_CT_H

#if defined(VEMO_CT_CHECK)
#  include <valgrind/memcheck.h>
#  define VEMO_CT_SECRET(ptr, len) ((void)VALGRIND_MAKE_MEM_UNDEFINED((ptr), (len)))
#  define VEMO_CT_PUBLIC(ptr, len) ((void)VALGRIND_MAKE_MEM_DEFINED((ptr), (len)))
#else
#  define VEMO_CT_SECRET(ptr, len) ((void)(ptr), (void)(len))
#  define VEMO_CT_PUBLIC(ptr, len) ((void)(ptr), (void)(len))
#endif

#include <cstddef>

namespace vemo::ct {

// Whether the n bytes at a and b are equal, looking at every byte whatever
// they hold (for MACs and digests); the outcome itself is not marked public.
inline bool Equal(const void* a, const void* b, std::size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  unsigned char diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(x[i] ^ y[i]);
#if defined(__GNUC__) || defined(__clang__)
  // Keeps the compiler from ending the loop at the first difference.
  __asm__("" : "+r"(diff));
#endif
  return diff == 0;
}

// A decision taken from secret data that is public by design: marks it
// defined and returns it, so that the caller may branch on it.
inline bool Public(bool decision) {
  VEMO_CT_PUBLIC(&decision, sizeof decision);
  return decision;
}

}  // namespace vemo::ct

#endif  // VEMO_FRAME_CT_H
