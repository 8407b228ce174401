// The reference model of SM4 for the tests and fuzz targets: the cipher as
// the standard writes it, the S-box read from its table. It indexes memory
// by key and data, which is why the library no longer computes SM4 this way.
#ifndef VEMO_TESTS_SUPPORT_SM4_MODEL_H
#define VEMO_TESTS_SUPPORT_SM4_MODEL_H

#include <cstddef>
#include <cstdint>

#include "sm4/tables.h"

namespace vemo_testing::sm4_model {

inline uint32_t Load(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void Store(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
inline uint32_t Tau(uint32_t a) {
  using vemo::sm4::kSbox;
  return uint32_t(kSbox[a >> 24]) << 24 | uint32_t(kSbox[(a >> 16) & 0xff]) << 16 |
         uint32_t(kSbox[(a >> 8) & 0xff]) << 8 | uint32_t(kSbox[a & 0xff]);
}

inline void ExpandKey(const unsigned char* key, uint32_t* rk) {
  uint32_t k[36];
  for (int i = 0; i < 4; ++i) k[i] = Load(key + 4 * i) ^ vemo::sm4::kFk[i];
  for (int i = 0; i < 32; ++i)
    rk[i] = k[i + 4] = k[i] ^ vemo::sm4::LKey(Tau(k[i + 1] ^ k[i + 2] ^ k[i + 3] ^ vemo::sm4::kCk[i]));
}

// One block under round keys taken in the given order (decryption: reversed).
inline void Rounds(const uint32_t* rk, bool reverse, const unsigned char* in, unsigned char* out) {
  uint32_t x[36];
  for (int i = 0; i < 4; ++i) x[i] = Load(in + 4 * i);
  for (int i = 0; i < 32; ++i)
    x[i + 4] = x[i] ^ vemo::sm4::L(Tau(x[i + 1] ^ x[i + 2] ^ x[i + 3] ^ rk[reverse ? 31 - i : i]));
  for (int i = 0; i < 4; ++i) Store(out + 4 * i, x[35 - i]);
}

inline void Block(bool encrypt, const unsigned char* key, const unsigned char* in, unsigned char* out) {
  uint32_t rk[32];
  ExpandKey(key, rk);
  Rounds(rk, !encrypt, in, out);
}

}  // namespace vemo_testing::sm4_model

#endif  // VEMO_TESTS_SUPPORT_SM4_MODEL_H
