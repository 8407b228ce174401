// SM4 inside the library: the key schedule, one block, and runs of blocks
// under a kept key schedule, in constant time on every code path (no table
// indexed by key or data, no branch on them). The path is chosen from the
// features frame/cpu.h reports (one read of them a call); the tests choose
// each one in turn by hiding the features above it there.
#ifndef VEMO_SM4_SM4_H
#define VEMO_SM4_SM4_H

#include <cstddef>
#include <cstdint>

namespace vemo::sm4 {

enum class Path {
  kAuto,        // the fastest this processor runs
  kPortable,    // bitsliced S-box over 64-bit words, any processor
  kAesNi,       // AES instruction with SSSE3 shuffles, four blocks a step
  kAesNiAvx2,   // the same on AVX2, eight blocks a step
  kGfniAvx2,    // GFNI on 256-bit vectors, eight blocks a step
  kGfniAvx512,  // GFNI on 512-bit vectors, sixteen blocks a step
};

// Whether this build and the available features can run the path (kAuto:
// always).
bool PathAvailable(Path path) noexcept;
// The path that runs now, and its name.
Path ActivePath() noexcept;
const char* PathName(Path path) noexcept;

// The 32 round keys of a 16-byte key, in the order encryption uses them.
void ExpandKey(const unsigned char key[16], uint32_t rk[32]) noexcept;
// Puts round keys in the order of the other direction (both ways).
void ReverseRoundKeys(uint32_t rk[32]) noexcept;

// One block under a key, with its key schedule (the single-block exports).
void EncryptBlock(const unsigned char key[16], const unsigned char in[16], unsigned char out[16]) noexcept;
void DecryptBlock(const unsigned char key[16], const unsigned char in[16], unsigned char out[16]) noexcept;

// `blocks` 16-byte blocks through the 32 rounds under `rk` (encryption with
// ExpandKey's order, decryption with the reversed order). `out` may equal
// `in`; other overlaps are not allowed.
void CryptBlocks(const uint32_t rk[32], const unsigned char* in, unsigned char* out, size_t blocks) noexcept;

// CBC encryption of `blocks` blocks under an encryption key schedule; `iv`
// becomes the last ciphertext block. `out` may equal `in`.
void CbcEncryptBlocks(const uint32_t rk[32], unsigned char iv[16], const unsigned char* in, unsigned char* out,
                      size_t blocks) noexcept;

}  // namespace vemo::sm4

#endif  // VEMO_SM4_SM4_H
