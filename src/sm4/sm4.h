// SM4 internals reachable from the tests.
#ifndef VEMO_SM4_SM4_H
#define VEMO_SM4_SM4_H

#include <cstdint>

namespace vemo::sm4 {

// Writes the 32 round keys of a 16-byte key.
void ExpandKey(const unsigned char* key, uint32_t* rk);

}  // namespace vemo::sm4

#endif  // VEMO_SM4_SM4_H
