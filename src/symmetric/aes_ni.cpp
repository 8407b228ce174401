// AES-256 in ECB and CBC mode with PKCS#7 padding on the x86 AES instructions.
//
// Only the functions here are compiled for the AES instructions (the target
// attribute), so the rest of the library needs no special flags and runs on
// any x86 CPU; callers check Supported() first. The instructions take no
// table lookups and have no data-dependent timing, and the padding check below
// reads every byte of the last block whatever its contents.
#include "symmetric/aes_ni.h"

#if defined(VEMO_AES_NI) && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#  define VEMO_AES_NI_CODE 1
#else
#  define VEMO_AES_NI_CODE 0
#endif

#if VEMO_AES_NI_CODE

#  include <cpuid.h>
#  include <immintrin.h>

#  include <cstddef>
#  include <cstring>

#  include "frame/ossl_ptr.h"

#  define VEMO_AES_TARGET __attribute__((target("aes,sse2")))

namespace vemo::symmetric::aesni {

namespace {

// Blocks in flight in the parallel loops: the instruction's latency is hidden
// behind independent blocks. i686 has eight vector registers, x86-64 sixteen.
#  if defined(__x86_64__)
constexpr size_t kLanes = 8;
#  else
constexpr size_t kLanes = 4;
#  endif

constexpr size_t kBlock = 16;
constexpr int kRounds = 14;

struct RoundKeys {
  __m128i k[kRounds + 1];
};
struct Block {
  alignas(16) unsigned char b[kBlock];
};

bool Detect() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  return (c & bit_AES) != 0 && (d & bit_SSE2) != 0;
}

VEMO_AES_TARGET inline __m128i Load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
VEMO_AES_TARGET inline void Store(unsigned char* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// a ^ (a << 32) ^ (a << 64) ^ (a << 96) ^ t: the running XOR of the four
// words of the previous round key, plus the transformed word.
VEMO_AES_TARGET inline __m128i Mix(__m128i a, __m128i t) {
  a = _mm_xor_si128(a, _mm_slli_si128(a, 4));
  a = _mm_xor_si128(a, _mm_slli_si128(a, 8));
  return _mm_xor_si128(a, t);
}

// Two round keys of the AES-256 schedule: the even one from SubWord(RotWord)
// with the round constant, the odd one from SubWord alone.
template <int kRcon>
VEMO_AES_TARGET inline void ExpandPair(__m128i& a, __m128i& b, __m128i* out) {
  a = Mix(a, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(b, kRcon), 0xff));
  out[0] = a;
  b = Mix(b, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(a, 0), 0xaa));
  out[1] = b;
}

VEMO_AES_TARGET void ExpandEncrypt(const unsigned char* key, RoundKeys& rk) {
  __m128i a = Load(key), b = Load(key + 16);
  rk.k[0] = a;
  rk.k[1] = b;
  ExpandPair<0x01>(a, b, &rk.k[2]);
  ExpandPair<0x02>(a, b, &rk.k[4]);
  ExpandPair<0x04>(a, b, &rk.k[6]);
  ExpandPair<0x08>(a, b, &rk.k[8]);
  ExpandPair<0x10>(a, b, &rk.k[10]);
  ExpandPair<0x20>(a, b, &rk.k[12]);
  rk.k[14] = Mix(a, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(b, 0x40), 0xff));
}

// The equivalent inverse cipher's schedule: the encryption keys in reverse
// order, InvMixColumns applied to all but the first and last.
VEMO_AES_TARGET void ExpandDecrypt(const unsigned char* key, RoundKeys& rk) {
  ExpandEncrypt(key, rk);
  const __m128i first = rk.k[0];
  rk.k[0] = rk.k[kRounds];
  rk.k[kRounds] = first;
  for (int i = 1; i < kRounds / 2; ++i) {
    const __m128i lo = _mm_aesimc_si128(rk.k[i]);
    rk.k[i] = _mm_aesimc_si128(rk.k[kRounds - i]);
    rk.k[kRounds - i] = lo;
  }
  rk.k[kRounds / 2] = _mm_aesimc_si128(rk.k[kRounds / 2]);
}

template <size_t N>
VEMO_AES_TARGET inline void EncryptN(__m128i* x, const RoundKeys& rk) {
#  pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) x[j] = _mm_xor_si128(x[j], rk.k[0]);
#  pragma GCC unroll 13
  for (int r = 1; r < kRounds; ++r) {
    const __m128i k = rk.k[r];
#  pragma GCC unroll 8
    for (size_t j = 0; j < N; ++j) x[j] = _mm_aesenc_si128(x[j], k);
  }
#  pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) x[j] = _mm_aesenclast_si128(x[j], rk.k[kRounds]);
}

template <size_t N>
VEMO_AES_TARGET inline void DecryptN(__m128i* x, const RoundKeys& rk) {
#  pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) x[j] = _mm_xor_si128(x[j], rk.k[0]);
#  pragma GCC unroll 13
  for (int r = 1; r < kRounds; ++r) {
    const __m128i k = rk.k[r];
#  pragma GCC unroll 8
    for (size_t j = 0; j < N; ++j) x[j] = _mm_aesdec_si128(x[j], k);
  }
#  pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) x[j] = _mm_aesdeclast_si128(x[j], rk.k[kRounds]);
}

// N blocks of ECB in either direction; every block is loaded before any is
// stored, so the output may be the input.
template <size_t N, bool kEncrypt>
VEMO_AES_TARGET inline void EcbN(const RoundKeys& rk, const unsigned char* in, unsigned char* out) {
  __m128i x[N];
#  pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) x[j] = Load(in + j * kBlock);
  if (kEncrypt) {
    EncryptN<N>(x, rk);
  } else {
    DecryptN<N>(x, rk);
  }
#  pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) Store(out + j * kBlock, x[j]);
}

template <bool kEncrypt>
VEMO_AES_TARGET void Ecb(const RoundKeys& rk, const unsigned char* in, unsigned char* out, size_t blocks) {
  for (; blocks >= kLanes; blocks -= kLanes, in += kLanes * kBlock, out += kLanes * kBlock) {
    EcbN<kLanes, kEncrypt>(rk, in, out);
  }
  if (kLanes > 4 && blocks >= 4) {
    EcbN<4, kEncrypt>(rk, in, out);
    blocks -= 4, in += 4 * kBlock, out += 4 * kBlock;
  }
  for (; blocks != 0; --blocks, in += kBlock, out += kBlock) EcbN<1, kEncrypt>(rk, in, out);
}

// CBC encryption is a chain: one block at a time. The first round key is
// folded into the plaintext off the chain's critical path.
VEMO_AES_TARGET void CbcEncrypt(const RoundKeys& rk, __m128i& chain, const unsigned char* in, unsigned char* out,
                                size_t blocks) {
  __m128i c = chain;
  for (; blocks != 0; --blocks, in += kBlock, out += kBlock) {
    __m128i x = _mm_xor_si128(_mm_xor_si128(Load(in), rk.k[0]), c);
#  pragma GCC unroll 13
    for (int r = 1; r < kRounds; ++r) x = _mm_aesenc_si128(x, rk.k[r]);
    c = _mm_aesenclast_si128(x, rk.k[kRounds]);
    Store(out, c);
  }
  chain = c;
}

// N blocks of CBC decryption; the ciphertext is held until the blocks are
// stored, so the output may be the input.
template <size_t N>
VEMO_AES_TARGET inline void CbcDecryptN(const RoundKeys& rk, __m128i& chain, const unsigned char* in,
                                        unsigned char* out) {
  __m128i c[N], x[N];
#  pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) x[j] = c[j] = Load(in + j * kBlock);
  DecryptN<N>(x, rk);
  x[0] = _mm_xor_si128(x[0], chain);
#  pragma GCC unroll 8
  for (size_t j = 1; j < N; ++j) x[j] = _mm_xor_si128(x[j], c[j - 1]);
#  pragma GCC unroll 8
  for (size_t j = 0; j < N; ++j) Store(out + j * kBlock, x[j]);
  chain = c[N - 1];
}

VEMO_AES_TARGET void CbcDecrypt(const RoundKeys& rk, __m128i& chain, const unsigned char* in, unsigned char* out,
                                size_t blocks) {
  for (; blocks >= kLanes; blocks -= kLanes, in += kLanes * kBlock, out += kLanes * kBlock) {
    CbcDecryptN<kLanes>(rk, chain, in, out);
  }
  if (kLanes > 4 && blocks >= 4) {
    CbcDecryptN<4>(rk, chain, in, out);
    blocks -= 4, in += 4 * kBlock, out += 4 * kBlock;
  }
  for (; blocks != 0; --blocks, in += kBlock, out += kBlock) CbcDecryptN<1>(rk, chain, in, out);
}

// 1 when the block ends in valid PKCS#7 padding (1 to 16 bytes, each holding
// the padding length), else 0. Every byte is read and combined with masks:
// no branch or index depends on the plaintext.
uint32_t PaddingOk(const unsigned char* b, uint32_t* pad_out) {
  const uint32_t pad = b[kBlock - 1];
  uint32_t bad = ((pad - 1) >> 8) & 1;  // pad == 0
  bad |= (16 - pad) >> 31;              // pad > 16
  for (uint32_t i = 0; i < kBlock; ++i) {
    // Byte i is padding when i >= 16 - pad, that is when 15 - i < pad.
    const uint32_t in_padding = 0u - (((15 - i) - pad) >> 31);
    bad |= in_padding & (b[i] ^ pad);
  }
  *pad_out = pad;
  return ((bad | (0u - bad)) >> 31) ^ 1;
}

}  // namespace

bool Supported() {
  static const bool supported = Detect();
  return supported;
}

VEMO_AES_TARGET int32_t Encrypt(Mode mode, const unsigned char* key, const unsigned char* iv,
                                const unsigned char* in, int32_t count, unsigned char* out, int32_t* out_len) {
  Wiped<RoundKeys> rk;
  ExpandEncrypt(key, rk.get());
  const size_t n = static_cast<size_t>(count);
  const size_t full = n / kBlock, rest = n % kBlock;
  // The last block: the input's tail and 1 to 16 bytes of padding.
  Wiped<Block> last;
  if (rest != 0) std::memcpy(last.get().b, in + full * kBlock, rest);
  std::memset(last.get().b + rest, static_cast<int>(kBlock - rest), kBlock - rest);
  if (mode == Mode::kEcb) {
    Ecb<true>(rk.get(), in, out, full);
    Ecb<true>(rk.get(), last.get().b, out + full * kBlock, 1);
  } else {
    __m128i chain = Load(iv);
    CbcEncrypt(rk.get(), chain, in, out, full);
    CbcEncrypt(rk.get(), chain, last.get().b, out + full * kBlock, 1);
  }
  *out_len = static_cast<int32_t>((full + 1) * kBlock);
  return 0;
}

VEMO_AES_TARGET int32_t Decrypt(Mode mode, const unsigned char* key, const unsigned char* iv,
                                const unsigned char* in, int32_t count, unsigned char* out, int32_t* out_len) {
  Wiped<RoundKeys> rk;
  ExpandDecrypt(key, rk.get());
  const size_t n = static_cast<size_t>(count);
  const size_t full = n / kBlock;
  // A whole number of blocks, at least one: the last is held back for the
  // padding check. Otherwise every whole block is written and the call fails,
  // as OpenSSL's update and final steps do.
  const bool whole = n != 0 && n % kBlock == 0;
  const size_t direct = whole ? full - 1 : full;
  __m128i chain = mode == Mode::kCbc ? Load(iv) : _mm_setzero_si128();
  if (mode == Mode::kEcb) {
    Ecb<false>(rk.get(), in, out, direct);
  } else {
    CbcDecrypt(rk.get(), chain, in, out, direct);
  }
  *out_len = static_cast<int32_t>(direct * kBlock);
  if (!whole) return -1;

  Wiped<Block> last;
  if (mode == Mode::kEcb) {
    Ecb<false>(rk.get(), in + direct * kBlock, last.get().b, 1);
  } else {
    CbcDecrypt(rk.get(), chain, in + direct * kBlock, last.get().b, 1);
  }
  uint32_t pad = 0;
  if (PaddingOk(last.get().b, &pad) == 0) return -1;
  // The padding is valid: its length is public now, as the out-length.
  const size_t keep = kBlock - pad;
  if (keep != 0) std::memcpy(out + direct * kBlock, last.get().b, keep);
  *out_len += static_cast<int32_t>(keep);
  return 0;
}

}  // namespace vemo::symmetric::aesni

#else  // !VEMO_AES_NI_CODE

namespace vemo::symmetric::aesni {

bool Supported() { return false; }

int32_t Encrypt(Mode, const unsigned char*, const unsigned char*, const unsigned char*, int32_t, unsigned char*,
                int32_t*) {
  return -1;
}

int32_t Decrypt(Mode, const unsigned char*, const unsigned char*, const unsigned char*, int32_t, unsigned char*,
                int32_t*) {
  return -1;
}

}  // namespace vemo::symmetric::aesni

#endif  // VEMO_AES_NI_CODE
