// Runs of SM4 blocks on vectors, included by a vector path's file inside its
// own namespace after it defines:
//   VEMO_SM4_TARGET, VEMO_SM4_INLINE  attributes of its functions (the
//                                     second with always_inline)
//   CryptOne(rk, in, out)             32 rounds of one block
//   V, kLanes                         the vector type; 32-bit lanes in it
//                                     (a group of four vectors: kLanes blocks)
//   LoadV, StoreV, Bswap32, UnpackLo32, UnpackHi32, UnpackLo64, UnpackHi64,
//   Bcast, Xor, Xor3, Sbox, LV        vector steps (Sbox: the S-box on each
//                                     byte; LV: L on each lane)
// Each vector holds one word of kLanes blocks: the 4 x 4 transposes within
// each 128-bit lane turn four loaded vectors into the words X0..X3, and back.
//
// No include guard: each path's file includes it once, in its own namespace.

VEMO_SM4_INLINE void Transpose(V& a, V& b, V& c, V& d) {
  const V t0 = UnpackLo32(a, b), t1 = UnpackLo32(c, d), t2 = UnpackHi32(a, b), t3 = UnpackHi32(c, d);
  a = UnpackLo64(t0, t1);
  b = UnpackHi64(t0, t1);
  c = UnpackLo64(t2, t3);
  d = UnpackHi64(t2, t3);
}

// kGroups groups of 4 * kLanes blocks, interleaved so that the S-box steps
// of one group fill the latency of the other's.
// Not inlined, and unrolled whole: straight-line code for the machine-code
// scan of the constant-time check.
template <int kGroups>
VEMO_SM4_TARGET __attribute__((noinline)) void CryptGroups(const uint32_t* rk, const unsigned char* in,
                                                           unsigned char* out) {
  constexpr size_t kStep = sizeof(V);
  V x[kGroups][4];
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) {
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) x[g][j] = Bswap32(LoadV(in + (4 * g + j) * kStep));
    Transpose(x[g][0], x[g][1], x[g][2], x[g][3]);
  }
  // Round i: X(i+4) = X(i) ^ L(S(X(i+1) ^ X(i+2) ^ X(i+3) ^ rk(i))).
#define VEMO_SM4_ROUND(a, b, c, d, r)                                    \
  {                                                                      \
    const V k = Bcast(rk[r]);                                            \
    _Pragma("GCC unroll 4") for (int g = 0; g < kGroups; ++g) x[g][a] =  \
        Xor(x[g][a], LV(Sbox(Xor3(x[g][b], x[g][c], Xor(x[g][d], k))))); \
  }
#pragma GCC unroll 8
  for (int i = 0; i < 32; i += 4) {
    VEMO_SM4_ROUND(0, 1, 2, 3, i);
    VEMO_SM4_ROUND(1, 2, 3, 0, i + 1);
    VEMO_SM4_ROUND(2, 3, 0, 1, i + 2);
    VEMO_SM4_ROUND(3, 0, 1, 2, i + 3);
  }
#undef VEMO_SM4_ROUND
  // The output is X35, X34, X33, X32: x[3], x[2], x[1], x[0].
#pragma GCC unroll 4
  for (int g = 0; g < kGroups; ++g) {
    Transpose(x[g][3], x[g][2], x[g][1], x[g][0]);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) StoreV(out + (4 * g + j) * kStep, Bswap32(x[g][3 - j]));
  }
}

VEMO_SM4_TARGET VEMO_SM4_REALIGN void CryptBlocksLanes(const uint32_t* rk, const unsigned char* in, unsigned char* out,
                                                       size_t blocks) {
  constexpr size_t kGroup = kLanes;  // blocks in the four vectors of a group
  for (; blocks >= 2 * kGroup; blocks -= 2 * kGroup, in += 32 * kGroup, out += 32 * kGroup) CryptGroups<2>(rk, in, out);
  for (; blocks >= kGroup; blocks -= kGroup, in += 16 * kGroup, out += 16 * kGroup) CryptGroups<1>(rk, in, out);
  if (blocks == 0) return;
  if (blocks == 1) {
    CryptOne(rk, in, out);
    return;
  }
  // A short last group goes through a buffer.
  alignas(64) unsigned char buffer[16 * kGroup] = {};
  std::memcpy(buffer, in, 16 * blocks);
  CryptGroups<1>(rk, buffer, buffer);
  std::memcpy(out, buffer, 16 * blocks);
  SecureWipe(buffer, sizeof buffer);
}
