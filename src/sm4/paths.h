// The code paths of SM4, each a set of the same four functions.
#ifndef VEMO_SM4_PATHS_H
#define VEMO_SM4_PATHS_H

#include <cstddef>
#include <cstdint>

namespace vemo::sm4 {

struct PathFunctions {
  void (*expand_key)(const unsigned char* key, uint32_t* rk);
  void (*encrypt_block)(const unsigned char* key, const unsigned char* in, unsigned char* out);
  void (*decrypt_block)(const unsigned char* key, const unsigned char* in, unsigned char* out);
  void (*crypt_blocks)(const uint32_t* rk, const unsigned char* in, unsigned char* out, size_t blocks);
  // CBC encryption under an encryption key schedule, where the path has a
  // chain of its own (null: blocks one at a time through crypt_blocks).
  void (*cbc_encrypt)(const uint32_t* rk, unsigned char* iv, const unsigned char* in, unsigned char* out,
                      size_t blocks);
};

extern const PathFunctions kPortableFunctions;
// Defined where the build has the x86 vector code (VEMO_SM4_X86).
extern const PathFunctions kAesNiFunctions;
extern const PathFunctions kAesNiAvx2Functions;
extern const PathFunctions kGfniAvx2Functions;
extern const PathFunctions kGfniAvx512Functions;

}  // namespace vemo::sm4

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#  define VEMO_SM4_X86 1
#else
#  define VEMO_SM4_X86 0
#endif

// The vector paths' entry points: 32-bit Windows callers may enter with the
// stack aligned to 4 bytes only, so those realign it.
#if defined(__i386__)
#  define VEMO_SM4_REALIGN __attribute__((force_align_arg_pointer))
#else
#  define VEMO_SM4_REALIGN
#endif

#endif  // VEMO_SM4_PATHS_H
