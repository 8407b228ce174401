// SM3 digest (GB/T 32905-2016): the compression function and an incremental
// hasher. The hasher is a plain value: copying it copies the state, so a
// common prefix can be hashed once and its state reused for several endings.
#ifndef VEMO_SM3_SM3_H
#define VEMO_SM3_SM3_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace vemo::sm3 {

constexpr size_t kDigestBytes = 32;
constexpr size_t kBlockBytes = 64;

using State = std::array<uint32_t, 8>;

// The initial value IV.
constexpr State kIv = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600, 0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

// Runs the compression function over `blocks` whole 64-byte blocks.
void Compress(uint32_t state[8], const unsigned char* data, size_t blocks) noexcept;

// Which code Compress runs: the fastest this processor has. kPortable: plain
// C++ (every platform). kSsse3, kAvxBmi2 (x86 only): the message expansion in
// 128-bit vectors, compiled for SSSE3, or for AVX with BMI2's rotations. The
// tests hide features (frame/cpu.h) to run each in turn.
enum class Code { kPortable, kSsse3, kAvxBmi2 };
Code ActiveCode() noexcept;

// ---- Several messages side by side -------------------------------------------
//
// One block of each of kLanes independent messages, compressed at once with
// one 32-bit vector lane per message. The arrays are word-major: state[i][l]
// is word i of message l's state and block[i][l] word i of its block, as a
// number (the block's bytes read big-endian). The key derivation of SM2 uses
// it for the final blocks of consecutive counters.
constexpr size_t kLanes = 8;
void CompressLanes(uint32_t state[8][kLanes], const uint32_t block[16][kLanes]) noexcept;
// The same for kWideLanes messages.
constexpr size_t kWideLanes = 16;
void CompressWideLanes(uint32_t state[8][kWideLanes], const uint32_t block[16][kWideLanes]) noexcept;

// Which code CompressLanes and CompressWideLanes run: the fastest this
// processor has. kPortable: one message after another through Compress
// (every platform). kAvx2 (x86-64 only): eight lanes in 256-bit AVX2 vectors,
// the wide form as two such calls. kAvx512 (x86-64 with AVX-512 F and VL):
// the same vectors with AVX-512's rotations and three-input logic, and
// sixteen lanes in 512-bit vectors for the wide form. The tests hide features
// to run each in turn.
enum class LaneCode { kPortable, kAvx2, kAvx512 };
LaneCode ActiveLaneCode() noexcept;

// Whether CompressLanes (as it runs) is faster than kLanes calls of
// Compress: callers with fewer messages, or without it, compress one message
// at a time. WideLanesAreFast: whether CompressWideLanes is faster than two
// calls of CompressLanes.
bool LanesAreFast() noexcept;
bool WideLanesAreFast() noexcept;

// The compression function in the standard's own form (the 68 + 64 expanded
// words first, then the rounds, one variable moved at a time). It runs at
// compile time, for states of constant prefixes, and serves the tests as a
// second formulation of Compress.
constexpr State CompressPlain(State v, const unsigned char* block) {
  auto rotl = [](uint32_t x, unsigned n) { return n % 32 == 0 ? x : (x << (n % 32)) | (x >> (32 - n % 32)); };
  auto p0 = [&](uint32_t x) { return x ^ rotl(x, 9) ^ rotl(x, 17); };
  auto p1 = [&](uint32_t x) { return x ^ rotl(x, 15) ^ rotl(x, 23); };
  uint32_t w[68] = {};
  uint32_t w1[64] = {};
  for (int i = 0; i < 16; ++i) {
    w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
           uint32_t(block[4 * i + 3]);
  }
  for (int j = 16; j < 68; ++j) w[j] = p1(w[j - 16] ^ w[j - 9] ^ rotl(w[j - 3], 15)) ^ rotl(w[j - 13], 7) ^ w[j - 6];
  for (int j = 0; j < 64; ++j) w1[j] = w[j] ^ w[j + 4];
  uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
  for (unsigned j = 0; j < 64; ++j) {
    const uint32_t t = j < 16 ? 0x79cc4519u : 0x7a879d8au;
    const uint32_t ss1 = rotl(rotl(a, 12) + e + rotl(t, j), 7);
    const uint32_t ss2 = ss1 ^ rotl(a, 12);
    const uint32_t ff = j < 16 ? a ^ b ^ c : (a & b) | (a & c) | (b & c);
    const uint32_t gg = j < 16 ? e ^ f ^ g : (e & f) | (~e & g);
    const uint32_t tt1 = ff + d + ss2 + w1[j];
    const uint32_t tt2 = gg + h + ss1 + w[j];
    d = c;
    c = rotl(b, 9);
    b = a;
    a = tt1;
    h = g;
    g = rotl(f, 19);
    f = e;
    e = p0(tt2);
  }
  return {v[0] ^ a, v[1] ^ b, v[2] ^ c, v[3] ^ d, v[4] ^ e, v[5] ^ f, v[6] ^ g, v[7] ^ h};
}

class Hasher {
 public:
  Hasher() noexcept { Init(); }
  // Goes on from `state`, the state after the first `length` bytes of a
  // message (length a multiple of the block size).
  Hasher(const State& state, uint64_t length) noexcept;
  Hasher(const Hasher&) = default;
  Hasher& operator=(const Hasher&) = default;
  // The buffered tail may hold secret input (a shared point in the key
  // derivation): it is wiped when the hasher goes.
  ~Hasher();

  void Init() noexcept;
  void Update(const void* data, size_t len) noexcept;
  // Writes the digest and wipes the state; Init() starts a new message.
  void Final(unsigned char out[kDigestBytes]) noexcept;

 private:
  uint32_t state_[8];
  uint64_t length_;  // bytes hashed so far
  unsigned char buffer_[kBlockBytes];
  size_t used_;  // bytes in buffer_, always < kBlockBytes between calls
};

// One-shot digest of len bytes.
void Hash(const void* data, size_t len, unsigned char out[kDigestBytes]) noexcept;

}  // namespace vemo::sm3

#endif  // VEMO_SM3_SM3_H
