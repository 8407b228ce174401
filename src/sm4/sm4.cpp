// SM4 block cipher: one 16-byte block per call, the key expanded afresh each
// time. The 24 middle rounds use the T-table; the four outer rounds at each
// end evaluate the S-box and L directly.
#include <vemo_encrypt.h>

#include <openssl/crypto.h>

#include <vector>

#include "frame/load_store.h"
#include "frame/ossl_ptr.h"
#include "frame/wipe.h"
#include "sm4/sm4.h"
#include "sm4/tables.h"

namespace {

using vemo::sm4::kCk;
using vemo::sm4::kFk;
using vemo::sm4::kSbox;
using vemo::sm4::kT;
using vemo::sm4::kTKey;
using vemo::sm4::L;
using vemo::sm4::Rotl;

using vemo::Load32;
using vemo::Store32;

// The reverse transform R: the last four words X32..X35 are written as
// X35, X34, X33, X32.
inline void StoreReversed(unsigned char* out, uint32_t x32, uint32_t x33, uint32_t x34, uint32_t x35) {
  Store32(out, x35);
  Store32(out + 4, x34);
  Store32(out + 8, x33);
  Store32(out + 12, x32);
}

// τ: the S-box on each byte.
inline uint32_t Tau(uint32_t a) {
  return uint32_t(kSbox[a >> 24]) << 24 | uint32_t(kSbox[(a >> 16) & 0xff]) << 16 |
         uint32_t(kSbox[(a >> 8) & 0xff]) << 8 | uint32_t(kSbox[a & 0xff]);
}

// T(A) = L(τ(A)) as written.
inline uint32_t TDirect(uint32_t a) { return L(Tau(a)); }

// T(A) from the table: L is linear and commutes with rotation, so each byte's
// contribution is the most-significant-byte entry rotated into place.
inline uint32_t TTable(uint32_t a) {
  return kT[a >> 24] ^ Rotl(kT[(a >> 16) & 0xff], 24) ^ Rotl(kT[(a >> 8) & 0xff], 16) ^ Rotl(kT[a & 0xff], 8);
}

// T'(A) = L'(τ(A)) from its table, one lookup per byte.
inline uint32_t TKey(uint32_t a) {
  return kTKey[a >> 24] ^ Rotl(kTKey[(a >> 16) & 0xff], 24) ^ Rotl(kTKey[(a >> 8) & 0xff], 16) ^
         Rotl(kTKey[a & 0xff], 8);
}

// Round keys in a heap block of 32 words that is wiped before release.
using RoundKeys = std::vector<uint32_t, vemo::WipingAllocator<uint32_t>>;

RoundKeys NewRoundKeys(const unsigned char* key) {
  RoundKeys rk(32);
  vemo::sm4::ExpandKey(key, rk.data());
  return rk;
}

// The round function's argument for round i, given the three other words.
#define VEMO_ROUND(T, a, b, c, d, rk) a ^= T(b ^ c ^ d ^ (rk))

// Encryption uses the round keys in the order they are made, so each key
// step is followed at once by its round: the two dependency chains then run
// side by side instead of one after the other, and no round key is kept
// beyond the four words of the key state.
void Encrypt(const unsigned char* key, const unsigned char* in, unsigned char* out) {
  uint32_t k0 = Load32(key) ^ kFk[0], k1 = Load32(key + 4) ^ kFk[1], k2 = Load32(key + 8) ^ kFk[2],
           k3 = Load32(key + 12) ^ kFk[3];
  uint32_t x0 = Load32(in), x1 = Load32(in + 4), x2 = Load32(in + 8), x3 = Load32(in + 12);
  // K(i+4) = K(i) ^ T'(K(i+1) ^ K(i+2) ^ K(i+3) ^ CK(i)); X(i+4) = X(i) ^ T(X(i+1) ^ X(i+2) ^ X(i+3) ^ rk(i)).
#define VEMO_STEP(T, i, ka, kb, kc, kd, xa, xb, xc, xd) \
  ka ^= TKey(kb ^ kc ^ kd ^ kCk[i]);                    \
  VEMO_ROUND(T, xa, xb, xc, xd, ka)
#define VEMO_FOUR(T, i)                                \
  VEMO_STEP(T, i, k0, k1, k2, k3, x0, x1, x2, x3);     \
  VEMO_STEP(T, i + 1, k1, k2, k3, k0, x1, x2, x3, x0); \
  VEMO_STEP(T, i + 2, k2, k3, k0, k1, x2, x3, x0, x1); \
  VEMO_STEP(T, i + 3, k3, k0, k1, k2, x3, x0, x1, x2)
  VEMO_FOUR(TDirect, 0);
  VEMO_FOUR(TTable, 4);
  VEMO_FOUR(TTable, 8);
  VEMO_FOUR(TTable, 12);
  VEMO_FOUR(TTable, 16);
  VEMO_FOUR(TTable, 20);
  VEMO_FOUR(TTable, 24);
  VEMO_FOUR(TDirect, 28);
#undef VEMO_FOUR
#undef VEMO_STEP
  StoreReversed(out, x0, x1, x2, x3);
}

// Decryption needs the last round key first, so the key is expanded whole
// before the rounds, which take the round keys in reverse order.
void Decrypt(const unsigned char* key, const unsigned char* in, unsigned char* out) {
  const RoundKeys rk = NewRoundKeys(key);
  const uint32_t* r = rk.data();
  uint32_t x0 = Load32(in), x1 = Load32(in + 4), x2 = Load32(in + 8), x3 = Load32(in + 12);
#define VEMO_FOUR(T, i)                           \
  VEMO_ROUND(T, x0, x1, x2, x3, r[31 - (i)]);     \
  VEMO_ROUND(T, x1, x2, x3, x0, r[31 - (i + 1)]); \
  VEMO_ROUND(T, x2, x3, x0, x1, r[31 - (i + 2)]); \
  VEMO_ROUND(T, x3, x0, x1, x2, r[31 - (i + 3)])
  VEMO_FOUR(TDirect, 0);
  VEMO_FOUR(TTable, 4);
  VEMO_FOUR(TTable, 8);
  VEMO_FOUR(TTable, 12);
  VEMO_FOUR(TTable, 16);
  VEMO_FOUR(TTable, 20);
  VEMO_FOUR(TTable, 24);
  VEMO_FOUR(TDirect, 28);
#undef VEMO_FOUR
  StoreReversed(out, x0, x1, x2, x3);
}

}  // namespace

namespace vemo::sm4 {

void ExpandKey(const unsigned char* key, uint32_t* rk) {
  uint32_t k[4] = {Load32(key) ^ kFk[0], Load32(key + 4) ^ kFk[1], Load32(key + 8) ^ kFk[2], Load32(key + 12) ^ kFk[3]};
  for (int i = 0; i < 32; ++i) {
    // K(i+4) = K(i) ^ T'(K(i+1) ^ K(i+2) ^ K(i+3) ^ CK(i)), stored over K(i).
    const uint32_t next = k[i & 3] ^ TKey(k[(i + 1) & 3] ^ k[(i + 2) & 3] ^ k[(i + 3) & 3] ^ kCk[i]);
    k[i & 3] = next;
    rk[i] = next;
  }
  SecureWipe(k, sizeof(k));
}

void ReverseRoundKeys(uint32_t rk[32]) noexcept {
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = rk[i];
    rk[i] = rk[31 - i];
    rk[31 - i] = t;
  }
}

// The rounds of Encrypt and Decrypt under kept round keys, block after block.
void CryptBlocks(const uint32_t rk[32], const unsigned char* in, unsigned char* out, size_t blocks) noexcept {
  for (; blocks != 0; --blocks, in += 16, out += 16) {
    uint32_t x0 = Load32(in), x1 = Load32(in + 4), x2 = Load32(in + 8), x3 = Load32(in + 12);
#define VEMO_FOUR(T, i)                       \
  VEMO_ROUND(T, x0, x1, x2, x3, rk[(i)]);     \
  VEMO_ROUND(T, x1, x2, x3, x0, rk[(i) + 1]); \
  VEMO_ROUND(T, x2, x3, x0, x1, rk[(i) + 2]); \
  VEMO_ROUND(T, x3, x0, x1, x2, rk[(i) + 3])
    VEMO_FOUR(TDirect, 0);
    VEMO_FOUR(TTable, 4);
    VEMO_FOUR(TTable, 8);
    VEMO_FOUR(TTable, 12);
    VEMO_FOUR(TTable, 16);
    VEMO_FOUR(TTable, 20);
    VEMO_FOUR(TTable, 24);
    VEMO_FOUR(TDirect, 28);
#undef VEMO_FOUR
    StoreReversed(out, x0, x1, x2, x3);
  }
}

}  // namespace vemo::sm4

#undef VEMO_ROUND

extern "C" {

VEMO_API int32_t VEMO_CALL SM4_encrypt(const unsigned char* key, const unsigned char* input, unsigned char* output) {
  Encrypt(key, input, output);
  return 0;
}

VEMO_API int32_t VEMO_CALL SM4_decrypt(const unsigned char* key, const unsigned char* input, unsigned char* output) {
  Decrypt(key, input, output);
  return 0;
}

}  // extern "C"
