// GHASH, the universal hash of GCM, in constant time: carry-less
// multiplication (PCLMULQDQ) where the processor has it, four blocks per
// reduction; elsewhere a bit-serial multiplication whose every step selects
// with masks, not branches or table reads.
#ifndef VEMO_SM4_GHASH_H
#define VEMO_SM4_GHASH_H

#include <cstddef>
#include <cstdint>

namespace vemo::sm4 {

class Ghash {
 public:
  // H is the hash key, the block cipher's image of the zero block.
  explicit Ghash(const unsigned char h[16]) noexcept { Init(h); }
  Ghash() noexcept = default;  // Init before use
  ~Ghash();
  // Sets the key and clears the state.
  void Init(const unsigned char h[16]) noexcept;
  Ghash(const Ghash&) = delete;
  Ghash& operator=(const Ghash&) = delete;

  // Whole blocks into the state.
  void Blocks(const unsigned char* data, size_t blocks) noexcept;
  // n bytes, the last block completed with zeros.
  void Padded(const unsigned char* data, size_t n) noexcept;
  // The state as bytes.
  void State(unsigned char out[16]) const noexcept;

  // Whether objects made now use PCLMULQDQ: the processor has it and no
  // test hides it (frame/cpu.h); each object keeps the choice of its Init.
  static bool UsesCarrylessMultiply() noexcept;

 private:
  alignas(16) unsigned char x_[16] = {};
  // Portable: H as two big-endian words. Carry-less: H, H^2, H^3, H^4 in
  // the byte-reversed form that code works in.
  alignas(16) unsigned char keys_[64] = {};
  bool clmul_ = false;
};

}  // namespace vemo::sm4

#endif  // VEMO_SM4_GHASH_H
