// The portable SM4 path: the S-box as a Boolean circuit on bit planes
// (plane i holds bit i of many bytes), so that no byte value ever selects a
// memory address. The circuit is the affine step into the AES field, the
// inversion there as x^254 (four multiplications and seven squarings), and
// the affine step back (affine.h). One evaluation covers up to 64 bytes
// in 64-bit words: the single-block functions put their one or two words in
// a word without moving bits between words; runs of blocks take sixteen
// blocks a round, 64 bytes, and transpose them into the planes.
#include <cstring>

#include "frame/load_store.h"
#include "frame/wipe.h"
#include "sm4/affine.h"
#include "sm4/paths.h"
#include "sm4/tables.h"

namespace vemo::sm4 {
namespace {

using vemo::Load32;
using vemo::Store32;

// Small loops over the planes, unrolled so that the constant matrices fold
// into the code.
#define VEMO_SM4_UNROLL _Pragma("GCC unroll 16")

constexpr uint64_t kLowBits = 0x0101010101010101ull;

// y = m x + c on planes; the constant's planes become all-ones words.
template <const affine::Linear& kM>
inline void AffinePlanes(const uint64_t* x, uint64_t* y, uint8_t c) {
  VEMO_SM4_UNROLL
  for (int i = 0; i < 8; ++i) {
    uint64_t acc = 0 - static_cast<uint64_t>((c >> i) & 1u);
    VEMO_SM4_UNROLL
    for (int j = 0; j < 8; ++j) acc ^= x[j] & (0 - static_cast<uint64_t>((kM.column[j] >> i) & 1u));
    y[i] = acc;
  }
}

// Reduces a product of degree up to 14 modulo x^8 + x^4 + x^3 + x + 1.
inline void ReduceAes(uint64_t* p, uint64_t* out) {
  VEMO_SM4_UNROLL
  for (int k = 14; k >= 8; --k) {
    p[k - 4] ^= p[k];
    p[k - 5] ^= p[k];
    p[k - 7] ^= p[k];
    p[k - 8] ^= p[k];
  }
  VEMO_SM4_UNROLL
  for (int i = 0; i < 8; ++i) out[i] = p[i];
}

inline void MulAes(const uint64_t* a, const uint64_t* b, uint64_t* out) {
  uint64_t p[15] = {};
  VEMO_SM4_UNROLL
  for (int i = 0; i < 8; ++i) VEMO_SM4_UNROLL
  for (int j = 0; j < 8; ++j) p[i + j] ^= a[i] & b[j];
  ReduceAes(p, out);
}

inline void SquareAes(const uint64_t* a, uint64_t* out) {
  uint64_t p[15] = {};
  VEMO_SM4_UNROLL
  for (int i = 0; i < 8; ++i) p[2 * i] = a[i];
  ReduceAes(p, out);
}

// The S-box on every byte of the planes, in place. Inlined, so that its
// temporaries live in registers of the caller (which wipes its own state).
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void
SboxPlanes(uint64_t* planes) {
  uint64_t x[8], x2[8], x3[8], x12[8], x14[8], x15[8], t[8];
  AffinePlanes<affine::kPre>(planes, x, affine::kPreC);
  SquareAes(x, x2);
  MulAes(x2, x, x3);
  SquareAes(x3, t);
  SquareAes(t, x12);
  MulAes(x12, x3, x15);
  MulAes(x12, x2, x14);
  SquareAes(x15, t);
  VEMO_SM4_UNROLL
  for (int s = 0; s < 3; ++s) SquareAes(t, t);  // x^240
  MulAes(t, x14, x);                            // x^254, the inverse
  AffinePlanes<affine::kPost>(x, planes, affine::kC);
}

// The S-box on the eight bytes of one word: plane i keeps bit i of each byte
// where it is, in bit i of the byte (the other bits are cleared).
uint64_t SboxWord(uint64_t w) {
  uint64_t planes[8];
  VEMO_SM4_UNROLL
  for (int i = 0; i < 8; ++i) planes[i] = (w >> i) & kLowBits;
  SboxPlanes(planes);
  uint64_t r = 0;
  VEMO_SM4_UNROLL
  for (int i = 0; i < 8; ++i) r |= (planes[i] & kLowBits) << i;
  SecureWipe(planes, sizeof planes);
  return r;
}

inline uint32_t Tau(uint32_t a) { return static_cast<uint32_t>(SboxWord(a)); }
inline void Tau2(uint32_t a, uint32_t b, uint32_t* ta, uint32_t* tb) {
  const uint64_t r = SboxWord(uint64_t(a) | uint64_t(b) << 32);
  *ta = static_cast<uint32_t>(r);
  *tb = static_cast<uint32_t>(r >> 32);
}

#define VEMO_SM4_INLINE inline __attribute__((always_inline))
#include "sm4/one_block.h"
#undef VEMO_SM4_INLINE

// The S-box on sixteen words (64 bytes): word pairs make eight 64-bit words,
// which an 8 x 8 bit transpose turns into planes and back.
void Tau16(uint32_t* t) {
  uint64_t w[8], planes[8];
  VEMO_SM4_UNROLL
  for (int k = 0; k < 8; ++k) w[k] = uint64_t(t[2 * k]) | uint64_t(t[2 * k + 1]) << 32;
  VEMO_SM4_UNROLL
  for (int i = 0; i < 8; ++i) {
    uint64_t p = 0;
    VEMO_SM4_UNROLL
    for (int k = 0; k < 8; ++k) p |= ((w[k] >> i) & kLowBits) << k;
    planes[i] = p;
  }
  SboxPlanes(planes);
  VEMO_SM4_UNROLL
  for (int k = 0; k < 8; ++k) {
    uint64_t v = 0;
    VEMO_SM4_UNROLL
    for (int i = 0; i < 8; ++i) v |= ((planes[i] >> k) & kLowBits) << i;
    w[k] = v;
  }
  VEMO_SM4_UNROLL
  for (int k = 0; k < 8; ++k) {
    t[2 * k] = static_cast<uint32_t>(w[k]);
    t[2 * k + 1] = static_cast<uint32_t>(w[k] >> 32);
  }
  SecureWipe(w, sizeof w);
  SecureWipe(planes, sizeof planes);
}

constexpr size_t kGroup = 16;

// Up to sixteen blocks through the rounds together.
void CryptGroup(const uint32_t* rk, const unsigned char* in, unsigned char* out, size_t blocks) {
  uint32_t x[4][kGroup] = {}, t[kGroup];
  for (size_t b = 0; b < blocks; ++b) VEMO_SM4_UNROLL
  for (int j = 0; j < 4; ++j) x[j][b] = Load32(in + 16 * b + 4 * j);
  VEMO_SM4_UNROLL
  for (int i = 0; i < 32; ++i) {
    uint32_t* x0 = x[i & 3];
    const uint32_t *x1 = x[(i + 1) & 3], *x2 = x[(i + 2) & 3], *x3 = x[(i + 3) & 3];
    for (size_t b = 0; b < kGroup; ++b) t[b] = x1[b] ^ x2[b] ^ x3[b] ^ rk[i];
    Tau16(t);
    for (size_t b = 0; b < kGroup; ++b) x0[b] ^= LRound(t[b]);
  }
  for (size_t b = 0; b < blocks; ++b) VEMO_SM4_UNROLL
  for (int j = 0; j < 4; ++j) Store32(out + 16 * b + 4 * j, x[3 - j][b]);
  SecureWipe(x, sizeof x);
  SecureWipe(t, sizeof t);
}

void CryptBlocksPortable(const uint32_t* rk, const unsigned char* in, unsigned char* out, size_t blocks) {
  while (blocks >= 2) {
    const size_t n = blocks < kGroup ? blocks : kGroup;
    CryptGroup(rk, in, out, n);
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
  // One block alone: the single-block rounds cost an eighth as much.
  if (blocks == 1) RoundsOne(rk, 1, in, out);
}

}  // namespace

const PathFunctions kPortableFunctions = {ExpandKeyOne, EncryptBlockOne, DecryptBlockOne, CryptBlocksPortable, nullptr};

}  // namespace vemo::sm4
