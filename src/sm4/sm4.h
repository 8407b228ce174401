// SM4 internals reachable from the tests.
#ifndef VEMO_SM4_SM4_H
#define VEMO_SM4_SM4_H

#include <cstddef>
#include <cstdint>

namespace vemo::sm4 {

// Writes the 32 round keys of a 16-byte key, in the order encryption uses
// them.
void ExpandKey(const unsigned char* key, uint32_t* rk);
// Puts round keys in the order of the other direction (both ways).
void ReverseRoundKeys(uint32_t rk[32]) noexcept;
// `blocks` 16-byte blocks through the 32 rounds under `rk` (encryption with
// ExpandKey's order, decryption with the reversed order): the cipher
// contexts' runs of blocks under a kept key schedule. `out` may equal `in`;
// other overlaps are not allowed.
void CryptBlocks(const uint32_t rk[32], const unsigned char* in, unsigned char* out, size_t blocks) noexcept;

}  // namespace vemo::sm4

#endif  // VEMO_SM4_SM4_H
