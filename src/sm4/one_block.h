// The key schedule and the single-block functions of one SM4 path, included
// by that path's file inside its own namespace after it defines
// VEMO_SM4_INLINE (inline, always_inline and the attributes of its
// functions), Tau(a) (the S-box on the four bytes of a word) and
// Tau2(a, b, &ta, &tb) (the same on two words at once). Nothing here indexes
// memory or branches by key or data; the loops are unrolled whole, so that
// the vector paths' entry points that wrap them are straight-line code
// (which the constant-time check's machine-code scan requires).
//
// No include guard: each path's file includes it once, in its own namespace.

VEMO_SM4_INLINE uint32_t LRound(uint32_t b) { return b ^ Rotl(b, 2) ^ Rotl(b, 10) ^ Rotl(b, 18) ^ Rotl(b, 24); }
VEMO_SM4_INLINE uint32_t LKeyStep(uint32_t b) { return b ^ Rotl(b, 13) ^ Rotl(b, 23); }

VEMO_SM4_INLINE void ExpandKeyOne(const unsigned char* key, uint32_t* rk) {
  uint32_t k[4];
  for (int j = 0; j < 4; ++j) k[j] = Load32(key + 4 * j) ^ kFk[j];
  _Pragma("GCC unroll 32") for (int i = 0; i < 32; ++i) {
    // K(i+4) = K(i) ^ T'(K(i+1) ^ K(i+2) ^ K(i+3) ^ CK(i)), stored over K(i).
    k[i & 3] ^= LKeyStep(Tau(k[(i + 1) & 3] ^ k[(i + 2) & 3] ^ k[(i + 3) & 3] ^ kCk[i]));
    rk[i] = k[i & 3];
  }
  SecureWipe(k, sizeof k);
}

// The reverse transform: X35, X34, X33, X32 out, each big-endian.
VEMO_SM4_INLINE void StoreOutput(unsigned char* out, const uint32_t* x) {
  // After 32 rounds, x[0] holds X32, x[1] X33, x[2] X34, x[3] X35.
  Store32(out, x[3]);
  Store32(out + 4, x[2]);
  Store32(out + 8, x[1]);
  Store32(out + 12, x[0]);
}

// Encryption takes the round keys in the order they are made: key step i + 1
// and round i share one S-box evaluation on two words, and the key state
// stays in four words.
VEMO_SM4_INLINE void EncryptBlockOne(const unsigned char* key, const unsigned char* in, unsigned char* out) {
  uint32_t k[4], x[4];
  for (int j = 0; j < 4; ++j) k[j] = Load32(key + 4 * j) ^ kFk[j];
  for (int j = 0; j < 4; ++j) x[j] = Load32(in + 4 * j);
  k[0] ^= LKeyStep(Tau(k[1] ^ k[2] ^ k[3] ^ kCk[0]));
  _Pragma("GCC unroll 32") for (int i = 0; i < 32; ++i) {
    // Round i uses rk(i), the word key step i just left in k[i & 3].
    const uint32_t a = x[(i + 1) & 3] ^ x[(i + 2) & 3] ^ x[(i + 3) & 3] ^ k[i & 3];
    if (i == 31) {
      x[i & 3] ^= LRound(Tau(a));
      break;
    }
    const int n = i + 1;
    uint32_t ta = 0, tb = 0;
    Tau2(a, k[(n + 1) & 3] ^ k[(n + 2) & 3] ^ k[(n + 3) & 3] ^ kCk[n], &ta, &tb);
    x[i & 3] ^= LRound(ta);
    k[n & 3] ^= LKeyStep(tb);
  }
  StoreOutput(out, x);
  SecureWipe(k, sizeof k);
  SecureWipe(x, sizeof x);
}

// 32 rounds of one block, the round key of round i at rk[i * step] (step 1
// or -1, so decryption reads a schedule backwards).
VEMO_SM4_INLINE void RoundsOne(const uint32_t* rk, int step, const unsigned char* in, unsigned char* out) {
  uint32_t x[4];
  for (int j = 0; j < 4; ++j) x[j] = Load32(in + 4 * j);
  // Two rounds at a time would not help: each needs the word the one before
  // it made.
  _Pragma("GCC unroll 32") for (int i = 0; i < 32; ++i) x[i & 3] ^=
      LRound(Tau(x[(i + 1) & 3] ^ x[(i + 2) & 3] ^ x[(i + 3) & 3] ^ rk[i * step]));
  StoreOutput(out, x);
  SecureWipe(x, sizeof x);
}

// Decryption needs the last round key first: the whole schedule, on the
// stack, then the rounds backwards.
VEMO_SM4_INLINE void DecryptBlockOne(const unsigned char* key, const unsigned char* in, unsigned char* out) {
  uint32_t rk[32];
  ExpandKeyOne(key, rk);
  RoundsOne(rk + 31, -1, in, out);
  SecureWipe(rk, sizeof rk);
}
