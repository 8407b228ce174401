// SM4's round with the S-box's two affine steps and the linear transform
// folded together, for the GFNI single-block code (sm4/folded_one.h).
//
// The state words are kept as Z = Pre(X), Pre the S-box's first affine step
// without its constant (affine.h), applied to each byte. The S-box input in
// the AES field is then the XOR of three state words and a round constant,
// and one round is
//
//   Z(i+4) = Z(i) ^ kappa ^ sum over s of rotl(D_s inv(u), 8 s),
//
// where inv is the AES-field inversion of each byte of u and the D_s are the
// byte maps of Pre L Post: L (and L' of the key schedule) commutes with
// rotation by 8 bits, so the word map is fixed by the four byte maps from
// input byte 0 to output byte s. Rotating the input instead,
// rotl(D_s inv(u), 8 s) = D_s inv(rotl(u, 8 s)), which is one
// GF2P8AFFINEINVQB each. kappa is Pre L applied to the S-box's constant.
#ifndef VEMO_SM4_FOLDED_H
#define VEMO_SM4_FOLDED_H

#include <array>
#include <cstdint>

#include "sm4/affine.h"
#include "sm4/tables.h"

namespace vemo::sm4::folded {

// Pre on each byte of a word (no constant).
constexpr uint32_t PreWord(uint32_t w) {
  uint32_t r = 0;
  for (int k = 0; k < 4; ++k) r |= uint32_t(affine::Apply(affine::kPre, static_cast<uint8_t>(w >> (8 * k)))) << (8 * k);
  return r;
}

inline constexpr uint32_t kPreConstWord = 0x01010101u * affine::kPreC;
inline constexpr uint32_t kPostConstWord = 0x01010101u * affine::kC;

// The GF2P8AFFINEINVQB matrices of Pre map Post, map one of L and LKey.
template <typename Map>
constexpr std::array<uint64_t, 4> Matrices(Map map) {
  std::array<uint64_t, 4> r{};
  for (int s = 0; s < 4; ++s) {
    affine::Linear m;
    for (int j = 0; j < 8; ++j) {
      const uint32_t w = map(affine::Apply(affine::kPost, static_cast<uint8_t>(1u << j)));
      m.column[j] = affine::Apply(affine::kPre, static_cast<uint8_t>(w >> (8 * s)));
    }
    r[s] = affine::GfniMatrix(m);
  }
  return r;
}

inline constexpr std::array<uint64_t, 4> kRound = Matrices([](uint32_t b) { return L(b); });
inline constexpr std::array<uint64_t, 4> kKey = Matrices([](uint32_t b) { return LKey(b); });
inline constexpr uint32_t kRoundKappa = PreWord(L(kPostConstWord));
inline constexpr uint32_t kKeyKappa = PreWord(LKey(kPostConstWord));

// Pre itself and its inverse, for GF2P8AFFINEQB with a zero constant.
inline constexpr uint64_t kToState = affine::GfniMatrix(affine::kPre);
inline constexpr uint64_t kFromState = affine::GfniMatrix(affine::Invert(affine::kPre));

// The key schedule's round constants as S-box input terms: Pre(CK) ^ c.
constexpr std::array<uint32_t, 32> MakeCk() {
  std::array<uint32_t, 32> r{};
  for (int i = 0; i < 32; ++i) r[i] = PreWord(kCk[i]) ^ kPreConstWord;
  return r;
}
inline constexpr std::array<uint32_t, 32> kCkTerm = MakeCk();

}  // namespace vemo::sm4::folded

#endif  // VEMO_SM4_FOLDED_H
