// Big-endian 32-bit words, the byte order of SM3's message and digest and of
// SM4's blocks and keys.
#ifndef VEMO_FRAME_LOAD_STORE_H
#define VEMO_FRAME_LOAD_STORE_H

#include <cstdint>

namespace vemo {

inline uint32_t Load32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void Store32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

}  // namespace vemo

#endif  // VEMO_FRAME_LOAD_STORE_H
