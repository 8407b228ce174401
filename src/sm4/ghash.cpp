// GHASH on its two paths (ghash.h). The bit order is GCM's: bit 0 of a block
// is the most significant bit of its first byte and the coefficient of x^0;
// the field is GF(2^128) modulo x^128 + x^7 + x^2 + x + 1.
#include "sm4/ghash.h"

#include <cstring>

#include "frame/cpu.h"
#include "frame/wipe.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#  define VEMO_GHASH_X86 1
#  include <immintrin.h>
#else
#  define VEMO_GHASH_X86 0
#endif

namespace vemo::sm4 {
namespace {

inline uint64_t Load64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}
inline void Store64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}

// X = X * H, both as (high, low) big-endian words: GCM's bit-reflected
// multiplication in GF(2^128), one bit of X a step, every step the same
// instructions whatever the bits.
void MulPortable(uint64_t& xh, uint64_t& xl, uint64_t hh, uint64_t hl) {
  uint64_t zh = 0, zl = 0, vh = hh, vl = hl;
  for (int i = 0; i < 128; ++i) {
    const uint64_t word = i < 64 ? xh : xl;
    const uint64_t take = 0 - ((word >> (63 - (i & 63))) & 1);
    zh ^= vh & take;
    zl ^= vl & take;
    const uint64_t reduce = 0 - (vl & 1);
    vl = (vl >> 1) | (vh << 63);
    vh = (vh >> 1) ^ (0xe100000000000000ull & reduce);
  }
  xh = zh;
  xl = zl;
}

void BlocksPortable(unsigned char* x, const unsigned char* keys, const unsigned char* data, size_t blocks) {
  uint64_t xh = Load64(x), xl = Load64(x + 8);
  const uint64_t hh = Load64(keys), hl = Load64(keys + 8);
  for (size_t b = 0; b < blocks; ++b, data += 16) {
    xh ^= Load64(data);
    xl ^= Load64(data + 8);
    MulPortable(xh, xl, hh, hl);
  }
  Store64(x, xh);
  Store64(x + 8, xl);
}

#if VEMO_GHASH_X86

#  define VEMO_GHASH_TARGET __attribute__((target("sse2,ssse3,pclmul")))
#  define VEMO_GHASH_INLINE inline __attribute__((always_inline, target("sse2,ssse3,pclmul")))
#  if defined(__i386__)
#    define VEMO_GHASH_REALIGN __attribute__((force_align_arg_pointer))
#  else
#    define VEMO_GHASH_REALIGN
#  endif

VEMO_GHASH_INLINE __m128i ByteReverse(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}
VEMO_GHASH_INLINE __m128i LoadReversed(const unsigned char* p) {
  return ByteReverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The 256-bit carry-less product of two byte-reversed values, added into
// (lo, hi).
VEMO_GHASH_INLINE void MulAdd(__m128i a, __m128i b, __m128i& lo, __m128i& hi) {
  const __m128i ll = _mm_clmulepi64_si128(a, b, 0x00), hh = _mm_clmulepi64_si128(a, b, 0x11);
  const __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10), _mm_clmulepi64_si128(a, b, 0x01));
  lo = _mm_xor_si128(lo, _mm_xor_si128(ll, _mm_slli_si128(mid, 8)));
  hi = _mm_xor_si128(hi, _mm_xor_si128(hh, _mm_srli_si128(mid, 8)));
}

// In the byte-reversed form the bits of each coefficient run the other way,
// so the product is one bit short: shift (hi, lo) left by one, then fold the
// low half into the high half modulo the reflected polynomial.
VEMO_GHASH_INLINE __m128i Reduce(__m128i lo, __m128i hi) {
  __m128i carry_lo = _mm_srli_epi32(lo, 31), carry_hi = _mm_srli_epi32(hi, 31);
  lo = _mm_slli_epi32(lo, 1);
  hi = _mm_slli_epi32(hi, 1);
  const __m128i cross = _mm_srli_si128(carry_lo, 12);
  carry_hi = _mm_slli_si128(carry_hi, 4);
  carry_lo = _mm_slli_si128(carry_lo, 4);
  lo = _mm_or_si128(lo, carry_lo);
  hi = _mm_or_si128(_mm_or_si128(hi, carry_hi), cross);
  // First fold: x^127, x^126 and x^121 multiples of the low half.
  __m128i t = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi32(lo, 31), _mm_slli_epi32(lo, 30)), _mm_slli_epi32(lo, 25));
  const __m128i spill = _mm_srli_si128(t, 4);
  lo = _mm_xor_si128(lo, _mm_slli_si128(t, 12));
  // Second fold.
  t = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(lo, 1), _mm_srli_epi32(lo, 2)), _mm_srli_epi32(lo, 7));
  t = _mm_xor_si128(t, spill);
  lo = _mm_xor_si128(lo, t);
  return _mm_xor_si128(hi, lo);
}

VEMO_GHASH_INLINE __m128i Mul(__m128i a, __m128i b) {
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
  MulAdd(a, b, lo, hi);
  return Reduce(lo, hi);
}

VEMO_GHASH_TARGET VEMO_GHASH_REALIGN void KeysClmul(const unsigned char* h, unsigned char* keys) {
  const __m128i h1 = LoadReversed(h);
  const __m128i h2 = Mul(h1, h1), h3 = Mul(h2, h1), h4 = Mul(h3, h1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(keys), h1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + 16), h2);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + 32), h3);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + 48), h4);
}

// Four blocks a reduction: X' = (X + C0) H^4 + C1 H^3 + C2 H^2 + C3 H.
VEMO_GHASH_TARGET VEMO_GHASH_REALIGN void BlocksClmul(unsigned char* xp, const unsigned char* keys,
                                                      const unsigned char* data, size_t blocks) {
  const __m128i h1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys));
  const __m128i h2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 16));
  const __m128i h3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 32));
  const __m128i h4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 48));
  __m128i x = LoadReversed(xp);
  for (; blocks >= 4; blocks -= 4, data += 64) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    MulAdd(_mm_xor_si128(x, LoadReversed(data)), h4, lo, hi);
    MulAdd(LoadReversed(data + 16), h3, lo, hi);
    MulAdd(LoadReversed(data + 32), h2, lo, hi);
    MulAdd(LoadReversed(data + 48), h1, lo, hi);
    x = Reduce(lo, hi);
  }
  for (; blocks > 0; --blocks, data += 16) x = Mul(_mm_xor_si128(x, LoadReversed(data)), h1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(xp), ByteReverse(x));
}

// From one read of the features frame/cpu.h reports (a test hides
// PCLMULQDQ there to run the portable multiplication).
bool HasClmul() {
  constexpr uint32_t kNeeds =
      cpu::Bit(cpu::Feature::kSse2) | cpu::Bit(cpu::Feature::kSsse3) | cpu::Bit(cpu::Feature::kPclmul);
  return (cpu::Available() & kNeeds) == kNeeds;
}

#endif  // VEMO_GHASH_X86

}  // namespace

void Ghash::Init(const unsigned char h[16]) noexcept {
  std::memset(x_, 0, sizeof x_);
#if VEMO_GHASH_X86
  clmul_ = HasClmul();
  if (clmul_) {
    KeysClmul(h, keys_);
    return;
  }
#endif
  std::memcpy(keys_, h, 16);
}

Ghash::~Ghash() {
  SecureWipe(x_, sizeof x_);
  SecureWipe(keys_, sizeof keys_);
}

void Ghash::Blocks(const unsigned char* data, size_t blocks) noexcept {
  if (blocks == 0) return;
#if VEMO_GHASH_X86
  if (clmul_) {
    BlocksClmul(x_, keys_, data, blocks);
    return;
  }
#endif
  BlocksPortable(x_, keys_, data, blocks);
}

void Ghash::Padded(const unsigned char* data, size_t n) noexcept {
  Blocks(data, n / 16);
  if (n % 16 != 0) {
    unsigned char last[16] = {};
    std::memcpy(last, data + n / 16 * 16, n % 16);
    Blocks(last, 1);
    SecureWipe(last, sizeof last);
  }
}

void Ghash::State(unsigned char out[16]) const noexcept { std::memcpy(out, x_, 16); }

bool Ghash::UsesCarrylessMultiply() noexcept {
#if VEMO_GHASH_X86
  return HasClmul();
#else
  return false;
#endif
}

}  // namespace vemo::sm4
