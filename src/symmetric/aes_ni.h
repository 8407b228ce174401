// The library's own AES-256 for x86 CPUs with the AES instructions.
#ifndef VEMO_SYMMETRIC_AES_NI_H
#define VEMO_SYMMETRIC_AES_NI_H

#include <cstddef>
#include <cstdint>

namespace vemo::symmetric::aesni {

enum class Mode { kEcb, kCbc };

// True when this build holds the code (VEMO_AES_NI) and the CPU has the
// instructions. The CPU is asked once.
bool Supported();
// True when, besides, the build is for x86-64 and the CPU and system have the
// 256-bit forms of the instructions (VAES, AVX2).
bool WideSupported();

// PKCS#7-padded ECB or CBC over the whole input, with the results, out-lengths
// and written bytes of OpenSSL's update-then-final sequence:
// - Encrypt writes ((count / 16) + 1) * 16 bytes and returns 0.
// - Decrypt of count = 16k (k >= 1) writes the plaintext without its padding
//   and returns 0; with bad padding it writes the first k - 1 blocks, stores
//   16 * (k - 1) and returns -1. For any other count (0 included) it writes
//   the count / 16 whole blocks, stores that many bytes and returns -1.
// Nothing is written behind those bytes. The input may be the output (the
// same pointer). Only Supported() makes these callable; count must be >= 0
// and, for Encrypt, at most INT32_MAX - 16; iv is read only in CBC mode;
// wide (the 256-bit forms) needs WideSupported().
int32_t Encrypt(Mode mode, bool wide, const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                int32_t count, unsigned char* out, int32_t* out_len);
int32_t Decrypt(Mode mode, bool wide, const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                int32_t count, unsigned char* out, int32_t* out_len);

// Runs of whole blocks under a kept key schedule, for the cipher contexts.
// A Schedule holds the 15 round keys of one direction (its owner wipes it);
// chain is the CBC chaining block, updated in place. Only Supported() makes
// these callable; wide needs WideSupported(). The output may be the input.
struct Schedule {
  alignas(16) unsigned char bytes[15 * 16];
};
void ExpandKey(bool encrypt, const unsigned char key[32], Schedule* schedule);
void EcbBlocks(bool encrypt, bool wide, const Schedule& schedule, const unsigned char* in, unsigned char* out,
               size_t blocks);
void CbcEncryptBlocks(const Schedule& schedule, unsigned char chain[16], const unsigned char* in, unsigned char* out,
                      size_t blocks);
void CbcDecryptBlocks(bool wide, const Schedule& schedule, unsigned char chain[16], const unsigned char* in,
                      unsigned char* out, size_t blocks);

}  // namespace vemo::symmetric::aesni

#endif  // VEMO_SYMMETRIC_AES_NI_H
