// SM3 digest: compression function, incremental hasher, and the SM3 export.
//
// The 64 rounds are unrolled four at a time with the working variables
// renamed instead of moved. The message expansion runs inside the rounds on a
// 16-word ring: round j needs W[j] and W[j + 4], so W[j + 4] is expanded just
// before round j once j reaches 12. The round constants T_j <<< (j mod 32) are
// a table computed at compile time.
#include "gm/sm3.h"

#include <vemo_encrypt.h>

#include <openssl/crypto.h>

#include <array>
#include <cstring>

namespace vemo::sm3 {

namespace {

constexpr uint32_t Rotl(uint32_t x, unsigned n) { return n % 32 == 0 ? x : (x << (n % 32)) | (x >> (32 - n % 32)); }

// T_j <<< (j mod 32), with T_j = 0x79cc4519 for j < 16 and 0x7a879d8a after.
constexpr std::array<uint32_t, 64> MakeRoundConstants() {
  std::array<uint32_t, 64> t{};
  for (unsigned j = 0; j < 64; ++j) t[j] = Rotl(j < 16 ? 0x79cc4519u : 0x7a879d8au, j);
  return t;
}
alignas(64) constexpr std::array<uint32_t, 64> kT = MakeRoundConstants();
static_assert(kT[0] == 0x79cc4519u && kT[1] == 0xf3988a32u && kT[16] == 0x9d8a7a87u && kT[63] == 0x3d43cec5u,
              "round constants");

inline uint32_t Load32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void Store32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

inline uint32_t P0(uint32_t x) { return x ^ Rotl(x, 9) ^ Rotl(x, 17); }
inline uint32_t P1(uint32_t x) { return x ^ Rotl(x, 15) ^ Rotl(x, 23); }
inline uint32_t FF0(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t GG0(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t FF1(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }
inline uint32_t GG1(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }  // (x & y) | (~x & z)

}  // namespace

// W[k] from the 16 words before it, stored over W[k - 16].
#define VEMO_SM3_EXPAND(k)                                                                                      \
  w[(k) & 15] = P1(w[(k) & 15] ^ w[((k) + 7) & 15] ^ Rotl(w[((k) + 13) & 15], 15)) ^ Rotl(w[((k) + 3) & 15], 7) ^ \
                w[((k) + 10) & 15]

// One round j. Afterwards D holds the new A and H the new E; B and F are
// rotated in place, so the next round takes (D, A, B, C, H, E, F, G). The
// sums are grouped so that the terms known early (D, H, the words and the
// constant) are added off the chain that runs from A and E.
#define VEMO_SM3_ROUND(FF, GG, a, b, c, d, e, f, g, h, j)                  \
  do {                                                                     \
    const uint32_t wj = w[(j) & 15];                                       \
    const uint32_t dw = d + (wj ^ w[((j) + 4) & 15]);                      \
    const uint32_t hw = h + wj;                                            \
    const uint32_t a12 = Rotl(a, 12);                                      \
    const uint32_t ss1 = Rotl((a12 + kT[j]) + e, 7);                       \
    const uint32_t tt1 = (FF(a, b, c) + dw) + (ss1 ^ a12);                 \
    const uint32_t tt2 = (GG(e, f, g) + hw) + ss1;                         \
    b = Rotl(b, 9);                                                        \
    f = Rotl(f, 19);                                                       \
    d = tt1;                                                               \
    h = P0(tt2);                                                           \
  } while (0)

// Four rounds from j, each preceded by the expansion of W[j + 4] when it is
// past the 16 message words.
#define VEMO_SM3_FOUR(FF, GG, j)                                                  \
  do {                                                                            \
    if ((j) + 4 >= 16) VEMO_SM3_EXPAND((j) + 4);                                  \
    VEMO_SM3_ROUND(FF, GG, A, B, C, D, E, F, G, H, (j));                          \
    if ((j) + 5 >= 16) VEMO_SM3_EXPAND((j) + 5);                                  \
    VEMO_SM3_ROUND(FF, GG, D, A, B, C, H, E, F, G, (j) + 1);                      \
    if ((j) + 6 >= 16) VEMO_SM3_EXPAND((j) + 6);                                  \
    VEMO_SM3_ROUND(FF, GG, C, D, A, B, G, H, E, F, (j) + 2);                      \
    if ((j) + 7 >= 16) VEMO_SM3_EXPAND((j) + 7);                                  \
    VEMO_SM3_ROUND(FF, GG, B, C, D, A, F, G, H, E, (j) + 3);                      \
  } while (0)

void Compress(uint32_t state[8], const unsigned char* data, size_t blocks) noexcept {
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
  OPENSSL_cleanse(w, sizeof w);
}

#undef VEMO_SM3_FOUR
#undef VEMO_SM3_ROUND
#undef VEMO_SM3_EXPAND

Hasher::~Hasher() { OPENSSL_cleanse(this, sizeof *this); }

void Hasher::Init() noexcept {
  std::memcpy(state_, kIv.data(), sizeof state_);
  length_ = 0;
  used_ = 0;
}

Hasher::Hasher(const State& state, uint64_t length) noexcept : length_(length), used_(0) {
  std::memcpy(state_, state.data(), sizeof state_);
}

void Hasher::Update(const void* data, size_t len) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += len;
  if (used_ != 0) {
    const size_t take = len < kBlockBytes - used_ ? len : kBlockBytes - used_;
    std::memcpy(buffer_ + used_, p, take);
    used_ += take;
    p += take;
    len -= take;
    if (used_ < kBlockBytes) return;
    Compress(state_, buffer_, 1);
    used_ = 0;
  }
  if (len >= kBlockBytes) {
    Compress(state_, p, len / kBlockBytes);
    p += len - len % kBlockBytes;
    len %= kBlockBytes;
  }
  if (len != 0) std::memcpy(buffer_, p, len);
  used_ = len;
}

void Hasher::Final(unsigned char out[kDigestBytes]) noexcept {
  // Padding: 0x80, zeros up to 56 bytes mod 64, the length in bits as 64
  // bits big-endian.
  const uint64_t bits = length_ << 3;
  buffer_[used_++] = 0x80;
  if (used_ > kBlockBytes - 8) {
    std::memset(buffer_ + used_, 0, kBlockBytes - used_);
    Compress(state_, buffer_, 1);
    used_ = 0;
  }
  std::memset(buffer_ + used_, 0, kBlockBytes - 8 - used_);
  Store32(buffer_ + 56, static_cast<uint32_t>(bits >> 32));
  Store32(buffer_ + 60, static_cast<uint32_t>(bits));
  Compress(state_, buffer_, 1);
  for (int i = 0; i < 8; ++i) Store32(out + 4 * i, state_[i]);
  OPENSSL_cleanse(this, sizeof *this);
}

void Hash(const void* data, size_t len, unsigned char out[kDigestBytes]) noexcept {
  Hasher h;
  h.Update(data, len);
  h.Final(out);
}

}  // namespace vemo::sm3

extern "C" VEMO_API int32_t VEMO_CALL SM3(const unsigned char* data, uint32_t count, unsigned char* digest,
                                          uint32_t* digest_length) {
  using vemo::sm3::kDigestBytes;
  if (data == nullptr || count == 0 || digest == nullptr || *digest_length < kDigestBytes) return -1;
  vemo::sm3::Hash(data, count, digest);
  *digest_length = kDigestBytes;
  return 0;
}
