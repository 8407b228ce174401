// AES-256 in ECB and CBC mode with PKCS#7 padding on the x86 AES instructions.
//
// Only the functions here are compiled for the AES instructions (the target
// attribute), so the rest of the library needs no special flags and runs on
// any x86 CPU; callers check Supported() first. On x86-64 CPUs that also have
// the 256-bit forms (VAES with AVX2) the parallel loops take two blocks per
// instruction. The instructions look up no tables and take the same time
// whatever the data, and the padding check below reads every byte of the last
// block whatever its contents: nothing branches on or indexes by key or data.
#include "symmetric/aes_ni.h"

#if defined(VEMO_AES_NI) && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#  define VEMO_AES_NI_CODE 1
#else
#  define VEMO_AES_NI_CODE 0
#endif

#if VEMO_AES_NI_CODE

#  include <immintrin.h>

#  include <cstddef>
#  include <cstring>

#  include "frame/cpu.h"
#  include "frame/ct.h"
#  include "frame/wipe.h"

#  define VEMO_AES_TARGET __attribute__((target("aes,sse2")))
// 32-bit Windows callers may enter with the stack aligned to 4 bytes only;
// the entry points realign it for the 16-byte vectors they keep there.
#  if defined(__i386__)
#    define VEMO_AES_ENTRY __attribute__((target("aes,sse2"), force_align_arg_pointer))
#  else
#    define VEMO_AES_ENTRY VEMO_AES_TARGET
#  endif
#  if defined(__x86_64__)
#    define VEMO_AES_WIDE 1
#    define VEMO_VAES_TARGET __attribute__((target("aes,sse2,avx,avx2,vaes")))
#  else
#    define VEMO_AES_WIDE 0
#  endif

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

// Round keys and a block of plaintext, wiped when they go (no zeroing when
// they are made: they are written before they are read).
struct RoundKeys {
  __m128i k[kRounds + 1];
  RoundKeys() {}
  ~RoundKeys() { SecureWipe(k, sizeof(k)); }
  RoundKeys(const RoundKeys&) = delete;
  RoundKeys& operator=(const RoundKeys&) = delete;
};
struct Block {
  alignas(16) unsigned char b[kBlock];
  Block() {}
  ~Block() { SecureWipe(b, sizeof(b)); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
};

using vemo::cpu::Bit;
using vemo::cpu::Feature;
constexpr uint32_t kNarrowFeatures = Bit(Feature::kAes) | Bit(Feature::kSse2);
constexpr uint32_t kWideFeatures = kNarrowFeatures | Bit(Feature::kAvx) | Bit(Feature::kAvx2) | Bit(Feature::kVaes);

VEMO_AES_TARGET inline __m128i Load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
VEMO_AES_TARGET inline void Store(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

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

#  if VEMO_AES_WIDE
// The parallel loops on 256-bit registers: Y registers of two blocks each.
VEMO_VAES_TARGET inline __m256i Load2(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
VEMO_VAES_TARGET inline void Store2(unsigned char* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
VEMO_VAES_TARGET inline __m256i Key2(const RoundKeys& rk, int r) { return _mm256_broadcastsi128_si256(rk.k[r]); }

template <size_t Y, bool kEncrypt>
VEMO_VAES_TARGET inline void WideN(__m256i* x, const RoundKeys& rk) {
  const __m256i k0 = Key2(rk, 0);
#    pragma GCC unroll 8
  for (size_t j = 0; j < Y; ++j) x[j] = _mm256_xor_si256(x[j], k0);
#    pragma GCC unroll 13
  for (int r = 1; r < kRounds; ++r) {
    const __m256i k = Key2(rk, r);
#    pragma GCC unroll 8
    for (size_t j = 0; j < Y; ++j) x[j] = kEncrypt ? _mm256_aesenc_epi128(x[j], k) : _mm256_aesdec_epi128(x[j], k);
  }
  const __m256i kl = Key2(rk, kRounds);
#    pragma GCC unroll 8
  for (size_t j = 0; j < Y; ++j) {
    x[j] = kEncrypt ? _mm256_aesenclast_epi128(x[j], kl) : _mm256_aesdeclast_epi128(x[j], kl);
  }
}

// ECB over groups of 16 blocks and then one of 8; returns the blocks done.
template <bool kEncrypt>
VEMO_VAES_TARGET size_t EcbWide(const RoundKeys& rk, const unsigned char* in, unsigned char* out, size_t blocks) {
  size_t done = 0;
  for (; blocks - done >= 16; done += 16) {
    __m256i x[8];
#    pragma GCC unroll 8
    for (size_t j = 0; j < 8; ++j) x[j] = Load2(in + done * kBlock + 32 * j);
    WideN<8, kEncrypt>(x, rk);
#    pragma GCC unroll 8
    for (size_t j = 0; j < 8; ++j) Store2(out + done * kBlock + 32 * j, x[j]);
  }
  if (blocks - done >= 8) {
    __m256i x[4];
#    pragma GCC unroll 4
    for (size_t j = 0; j < 4; ++j) x[j] = Load2(in + done * kBlock + 32 * j);
    WideN<4, kEncrypt>(x, rk);
#    pragma GCC unroll 4
    for (size_t j = 0; j < 4; ++j) Store2(out + done * kBlock + 32 * j, x[j]);
    done += 8;
  }
  return done;
}

// CBC decryption over groups of 16 blocks; returns the blocks done. Each
// register's blocks are XORed with the ciphertext blocks one place earlier,
// loaded unaligned; every load comes before the first store.
VEMO_VAES_TARGET size_t CbcDecryptWide(const RoundKeys& rk, __m128i& chain, const unsigned char* in, unsigned char* out,
                                       size_t blocks) {
  size_t done = 0;
  __m128i c = chain;
  for (; blocks - done >= 16; done += 16, in += 16 * kBlock, out += 16 * kBlock) {
    __m256i x[8], prev[8];
    prev[0] = _mm256_inserti128_si256(_mm256_castsi128_si256(c), Load(in), 1);
#    pragma GCC unroll 8
    for (size_t j = 0; j < 8; ++j) x[j] = Load2(in + 32 * j);
#    pragma GCC unroll 7
    for (size_t j = 1; j < 8; ++j) prev[j] = Load2(in + 32 * j - 16);
    c = Load(in + 15 * kBlock);
    WideN<8, false>(x, rk);
#    pragma GCC unroll 8
    for (size_t j = 0; j < 8; ++j) Store2(out + 32 * j, _mm256_xor_si256(x[j], prev[j]));
  }
  chain = c;
  return done;
}
#  endif  // VEMO_AES_WIDE

// ECB over any number of blocks: the widest groups first, then 8, 4 and 1.
template <bool kEncrypt>
VEMO_AES_TARGET void Ecb(const RoundKeys& rk, const unsigned char* in, unsigned char* out, size_t blocks, bool wide) {
#  if VEMO_AES_WIDE
  if (wide && blocks >= 8) {
    const size_t done = EcbWide<kEncrypt>(rk, in, out, blocks);
    blocks -= done, in += done * kBlock, out += done * kBlock;
  }
#  else
  (void)wide;
#  endif
  for (; blocks >= kLanes; blocks -= kLanes, in += kLanes * kBlock, out += kLanes * kBlock) {
    EcbN<kLanes, kEncrypt>(rk, in, out);
  }
  if (kLanes > 4 && blocks >= 4) {
    EcbN<4, kEncrypt>(rk, in, out);
    blocks -= 4, in += 4 * kBlock, out += 4 * kBlock;
  }
  for (; blocks != 0; --blocks, in += kBlock, out += kBlock) EcbN<1, kEncrypt>(rk, in, out);
}

// CBC encryption is a chain: one block at a time, so its speed is the
// latency of the chain. Two XORs are taken off it: the first round key is
// folded into the plaintext beforehand, and since the last round ends in an
// XOR with its key, that key is XORed with the next block's prepared
// plaintext, so that the last round gives the next block's state directly;
// the ciphertext block is recovered beside the chain.
VEMO_AES_TARGET void CbcEncrypt(const RoundKeys& rk, __m128i& chain, const unsigned char* in, unsigned char* out,
                                size_t blocks) {
  if (blocks == 0) return;
  const __m128i k0 = rk.k[0], klast = rk.k[kRounds];
  __m128i x = _mm_xor_si128(_mm_xor_si128(Load(in), k0), chain);
  for (; blocks > 1; --blocks, in += kBlock, out += kBlock) {
#  pragma GCC unroll 13
    for (int r = 1; r < kRounds; ++r) x = _mm_aesenc_si128(x, rk.k[r]);
    const __m128i next = _mm_xor_si128(Load(in + kBlock), k0);
    x = _mm_aesenclast_si128(x, _mm_xor_si128(klast, next));
    Store(out, _mm_xor_si128(x, next));
  }
#  pragma GCC unroll 13
  for (int r = 1; r < kRounds; ++r) x = _mm_aesenc_si128(x, rk.k[r]);
  chain = _mm_aesenclast_si128(x, klast);
  Store(out, chain);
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
                                size_t blocks, bool wide) {
#  if VEMO_AES_WIDE
  if (wide && blocks >= 16) {
    const size_t done = CbcDecryptWide(rk, chain, in, out, blocks);
    blocks -= done, in += done * kBlock, out += done * kBlock;
  }
#  else
  (void)wide;
#  endif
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

bool Supported() { return vemo::cpu::HasAll(kNarrowFeatures); }

bool WideSupported() {
#  if VEMO_AES_WIDE
  return vemo::cpu::HasAll(kWideFeatures);
#  else
  return false;
#  endif
}

VEMO_AES_ENTRY int32_t Encrypt(Mode mode, bool wide, const unsigned char* key, const unsigned char* iv,
                               const unsigned char* in, int32_t count, unsigned char* out, int32_t* out_len) {
  RoundKeys rk;
  ExpandEncrypt(key, rk);
  const size_t n = static_cast<size_t>(count);
  const size_t full = n / kBlock, rest = n % kBlock;
  // The last block: the input's tail and 1 to 16 bytes of padding.
  Block last;
  if (rest != 0) std::memcpy(last.b, in + full * kBlock, rest);
  std::memset(last.b + rest, static_cast<int>(kBlock - rest), kBlock - rest);
  if (mode == Mode::kEcb) {
    Ecb<true>(rk, in, out, full, wide);
    Ecb<true>(rk, last.b, out + full * kBlock, 1, false);
  } else {
    __m128i chain = Load(iv);
    CbcEncrypt(rk, chain, in, out, full);
    CbcEncrypt(rk, chain, last.b, out + full * kBlock, 1);
  }
  *out_len = static_cast<int32_t>((full + 1) * kBlock);
  return 0;
}

VEMO_AES_ENTRY int32_t Decrypt(Mode mode, bool wide, const unsigned char* key, const unsigned char* iv,
                               const unsigned char* in, int32_t count, unsigned char* out, int32_t* out_len) {
  RoundKeys rk;
  ExpandDecrypt(key, rk);
  const size_t n = static_cast<size_t>(count);
  const size_t full = n / kBlock;
  // A whole number of blocks, at least one: the last is held back for the
  // padding check. Otherwise every whole block is written and the call fails,
  // as OpenSSL's update and final steps do.
  const bool whole = n != 0 && n % kBlock == 0;
  const size_t direct = whole ? full - 1 : full;
  __m128i chain = mode == Mode::kCbc ? Load(iv) : _mm_setzero_si128();
  if (mode == Mode::kEcb) {
    Ecb<false>(rk, in, out, direct, wide);
  } else {
    CbcDecrypt(rk, chain, in, out, direct, wide);
  }
  *out_len = static_cast<int32_t>(direct * kBlock);
  if (!whole) return -1;

  Block last;
  if (mode == Mode::kEcb) {
    Ecb<false>(rk, in + direct * kBlock, last.b, 1, false);
  } else {
    CbcDecrypt(rk, chain, in + direct * kBlock, last.b, 1, false);
  }
  uint32_t pad = 0;
  // Whether the padding holds is the call's result, and then its length
  // gives the out-length: both are public.
  if (!vemo::ct::Public(PaddingOk(last.b, &pad) != 0)) return -1;
  VEMO_CT_PUBLIC(&pad, sizeof pad);
  const size_t keep = kBlock - pad;
  if (keep != 0) std::memcpy(out + direct * kBlock, last.b, keep);
  *out_len += static_cast<int32_t>(keep);
  return 0;
}

namespace {

// The kept schedule as the round keys the loops take.
VEMO_AES_TARGET inline void LoadSchedule(const Schedule& schedule, RoundKeys& rk) {
  for (int r = 0; r <= kRounds; ++r) rk.k[r] = Load(schedule.bytes + 16 * r);
}

}  // namespace

VEMO_AES_ENTRY void ExpandKey(bool encrypt, const unsigned char key[32], Schedule* schedule) {
  RoundKeys rk;
  if (encrypt) {
    ExpandEncrypt(key, rk);
  } else {
    ExpandDecrypt(key, rk);
  }
  for (int r = 0; r <= kRounds; ++r) Store(schedule->bytes + 16 * r, rk.k[r]);
}

VEMO_AES_ENTRY void EcbBlocks(bool encrypt, bool wide, const Schedule& schedule, const unsigned char* in,
                              unsigned char* out, size_t blocks) {
  RoundKeys rk;
  LoadSchedule(schedule, rk);
  if (encrypt) {
    Ecb<true>(rk, in, out, blocks, wide);
  } else {
    Ecb<false>(rk, in, out, blocks, wide);
  }
}

VEMO_AES_ENTRY void CbcEncryptBlocks(const Schedule& schedule, unsigned char chain[16], const unsigned char* in,
                                     unsigned char* out, size_t blocks) {
  RoundKeys rk;
  LoadSchedule(schedule, rk);
  __m128i c = Load(chain);
  CbcEncrypt(rk, c, in, out, blocks);
  Store(chain, c);
}

VEMO_AES_ENTRY void CbcDecryptBlocks(bool wide, const Schedule& schedule, unsigned char chain[16],
                                     const unsigned char* in, unsigned char* out, size_t blocks) {
  RoundKeys rk;
  LoadSchedule(schedule, rk);
  __m128i c = Load(chain);
  CbcDecrypt(rk, c, in, out, blocks, wide);
  Store(chain, c);
}

}  // namespace vemo::symmetric::aesni

#else  // !VEMO_AES_NI_CODE

namespace vemo::symmetric::aesni {

bool Supported() { return false; }
bool WideSupported() { return false; }

int32_t Encrypt(Mode, bool, const unsigned char*, const unsigned char*, const unsigned char*, int32_t, unsigned char*,
                int32_t*) {
  return -1;
}

int32_t Decrypt(Mode, bool, const unsigned char*, const unsigned char*, const unsigned char*, int32_t, unsigned char*,
                int32_t*) {
  return -1;
}

void ExpandKey(bool, const unsigned char*, Schedule*) {}
void EcbBlocks(bool, bool, const Schedule&, const unsigned char*, unsigned char*, size_t) {}
void CbcEncryptBlocks(const Schedule&, unsigned char*, const unsigned char*, unsigned char*, size_t) {}
void CbcDecryptBlocks(bool, const Schedule&, unsigned char*, const unsigned char*, unsigned char*, size_t) {}

}  // namespace vemo::symmetric::aesni

#endif  // VEMO_AES_NI_CODE
