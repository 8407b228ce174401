// SM3's compression in plain C++, for every platform.
//
// The 64 rounds are unrolled four at a time with the working variables
// renamed instead of moved. The message expansion runs inside the rounds on a
// 16-word ring: round j needs W[j] and W[j + 4], so W[j + 4] is expanded just
// before round j once j reaches 12. The round constants T_j <<< (j mod 32) are
// a table computed at compile time.
#include "frame/wipe.h"
#include "sm3/rounds.h"

namespace vemo::sm3 {

// W[k] from the 16 words before it, stored over W[k - 16].
#define VEMO_SM3_EXPAND(k)                                                                                    \
  w[(k)&15] = P1(w[(k)&15] ^ w[((k) + 7) & 15] ^ Rotl(w[((k) + 13) & 15], 15)) ^ Rotl(w[((k) + 3) & 15], 7) ^ \
              w[((k) + 10) & 15]

// One round j. Afterwards D holds the new A and H the new E; B and F are
// rotated in place, so the next round takes (D, A, B, C, H, E, F, G). The
// sums are grouped so that the terms known early (D, H, the words and the
// constant) are added off the chain that runs from A and E; a12 + T_j is
// its own addition, so that E, which comes last, joins with a plain addition
// (not merged into one slower three-operand LEA).
#define VEMO_SM3_ROUND(FF, GG, a, b, c, d, e, f, g, h, j)  \
  do {                                                     \
    const uint32_t wj = w[(j)&15];                         \
    const uint32_t dw = d + (wj ^ w[((j) + 4) & 15]);      \
    const uint32_t hw = h + wj;                            \
    const uint32_t a12 = Rotl(a, 12);                      \
    const uint32_t ss1 = Rotl(Opaque(a12 + kT[j]) + e, 7); \
    const uint32_t tt1 = (FF(a, b, c) + dw) + (ss1 ^ a12); \
    const uint32_t tt2 = (GG(e, f, g) + hw) + ss1;         \
    b = Rotl(b, 9);                                        \
    f = Rotl(f, 19);                                       \
    d = tt1;                                               \
    h = P0(tt2);                                           \
  } while (0)

// Four rounds from j, each preceded by the expansion of W[j + 4] when it is
// past the 16 message words.
#define VEMO_SM3_FOUR(FF, GG, j)                             \
  do {                                                       \
    if ((j) + 4 >= 16) VEMO_SM3_EXPAND((j) + 4);             \
    VEMO_SM3_ROUND(FF, GG, A, B, C, D, E, F, G, H, (j));     \
    if ((j) + 5 >= 16) VEMO_SM3_EXPAND((j) + 5);             \
    VEMO_SM3_ROUND(FF, GG, D, A, B, C, H, E, F, G, (j) + 1); \
    if ((j) + 6 >= 16) VEMO_SM3_EXPAND((j) + 6);             \
    VEMO_SM3_ROUND(FF, GG, C, D, A, B, G, H, E, F, (j) + 2); \
    if ((j) + 7 >= 16) VEMO_SM3_EXPAND((j) + 7);             \
    VEMO_SM3_ROUND(FF, GG, B, C, D, A, F, G, H, E, (j) + 3); \
  } while (0)
void CompressPortable(uint32_t state[8], const unsigned char* data, size_t blocks) noexcept {
  uint32_t w[16];
  for (; blocks > 0; --blocks, data += kBlockBytes) {
    for (int i = 0; i < 16; ++i) w[i] = Load32(data + 4 * i);
    uint32_t A = state[0], B = state[1], C = state[2], D = state[3];
    uint32_t E = state[4], F = state[5], G = state[6], H = state[7];
    VEMO_SM3_FOUR(FF0, GG0, 0);
    VEMO_SM3_FOUR(FF0, GG0, 4);
    VEMO_SM3_FOUR(FF0, GG0, 8);
    VEMO_SM3_FOUR(FF0, GG0, 12);
    VEMO_SM3_FOUR(FF1, GG1, 16);
    VEMO_SM3_FOUR(FF1, GG1, 20);
    VEMO_SM3_FOUR(FF1, GG1, 24);
    VEMO_SM3_FOUR(FF1, GG1, 28);
    VEMO_SM3_FOUR(FF1, GG1, 32);
    VEMO_SM3_FOUR(FF1, GG1, 36);
    VEMO_SM3_FOUR(FF1, GG1, 40);
    VEMO_SM3_FOUR(FF1, GG1, 44);
    VEMO_SM3_FOUR(FF1, GG1, 48);
    VEMO_SM3_FOUR(FF1, GG1, 52);
    VEMO_SM3_FOUR(FF1, GG1, 56);
    VEMO_SM3_FOUR(FF1, GG1, 60);
    state[0] ^= A;
    state[1] ^= B;
    state[2] ^= C;
    state[3] ^= D;
    state[4] ^= E;
    state[5] ^= F;
    state[6] ^= G;
    state[7] ^= H;
  }
  SecureWipe(w, sizeof w);
}

#undef VEMO_SM3_FOUR
#undef VEMO_SM3_ROUND
#undef VEMO_SM3_EXPAND

// Each lane in turn through Compress, by way of its block's bytes.
void CompressLanesPortable(uint32_t state[8][kLanes], const uint32_t block[16][kLanes]) noexcept {
  unsigned char bytes[kBlockBytes];
  uint32_t v[8];
  for (size_t l = 0; l < kLanes; ++l) {
    for (int i = 0; i < 16; ++i) Store32(bytes + 4 * i, block[i][l]);
    for (int i = 0; i < 8; ++i) v[i] = state[i][l];
    Compress(v, bytes, 1);
    for (int i = 0; i < 8; ++i) state[i][l] = v[i];
  }
  SecureWipe(bytes, sizeof bytes);
  SecureWipe(v, sizeof v);
}

}  // namespace vemo::sm3
