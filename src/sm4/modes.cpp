// SM4-CTR and SM4-GCM (modes.h). The key stream is made many blocks at a
// time: counter blocks into a buffer, one run of the block path over it,
// then XOR into the text.
#include "sm4/modes.h"

#include <cstring>

#include "frame/ct.h"
#include "frame/wipe.h"
#include "sm4/sm4.h"

namespace vemo::sm4 {
namespace {

constexpr size_t kChunk = 64;  // blocks of key stream a run

// The counter block plus one: all 128 bits (CTR) or the last 32 (GCM).
inline void Increment(unsigned char* c, int bytes) {
  unsigned carry = 1;
  for (int i = 15; i >= 16 - bytes; --i) {
    const unsigned v = c[i] + carry;
    c[i] = static_cast<unsigned char>(v);
    carry = v >> 8;
  }
}

void Sm4Blocks(const void* rk, const unsigned char* in, unsigned char* out, size_t blocks) {
  CryptBlocks(static_cast<const uint32_t*>(rk), in, out, blocks);
}

inline uint64_t LoadBig64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}
inline void StoreBig64(unsigned char* p, uint64_t v) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
#else
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
#endif
}

// Whole blocks of counter-mode text; the counter moves past them. The
// counter starts from the IV.
void CtrBlocks(BlockFunction cipher, const void* rk, unsigned char* counter, int counter_bytes, const unsigned char* in,
               unsigned char* out, size_t blocks) {
  alignas(64) unsigned char stream[16 * kChunk];
  uint64_t hi = LoadBig64(counter), lo = LoadBig64(counter + 8);
  const uint64_t wide = counter_bytes == 16 ? 1 : 0;  // all 128 bits count
  while (blocks > 0) {
    const size_t n = blocks < kChunk ? blocks : kChunk;
    for (size_t b = 0; b < n; ++b) {
      StoreBig64(stream + 16 * b, hi);
      StoreBig64(stream + 16 * b + 8, lo);
      // Carry and the 32-bit wrap by masks: the IV may be secret to a caller.
      const uint64_t next = lo + 1, carry = (lo & ~next) >> 63;
      hi += carry & wide;
      lo = (next & (0 - wide)) | (((lo & 0xffffffff00000000ull) | (next & 0xffffffffull)) & (wide - 1));
    }
    cipher(rk, stream, stream, n);
    for (size_t i = 0; i < 16 * n; i += 8) {
      uint64_t a, k;
      std::memcpy(&a, in + i, 8);
      std::memcpy(&k, stream + i, 8);
      a ^= k;
      std::memcpy(out + i, &a, 8);
    }
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
  StoreBig64(counter, hi);
  StoreBig64(counter + 8, lo);
  SecureWipe(stream, sizeof stream);
}

// Counter-mode text of any length, with the unused rest of the last block's
// key stream kept in `stream` (`used` of its bytes spent).
void CtrBytes(BlockFunction cipher, const void* rk, unsigned char* counter, int counter_bytes, unsigned char* stream,
              size_t& used, const unsigned char* in, unsigned char* out, size_t n) {
  while (n > 0 && used < 16) {
    *out++ = static_cast<unsigned char>(*in++ ^ stream[used++]);
    --n;
  }
  const size_t blocks = n / 16;
  CtrBlocks(cipher, rk, counter, counter_bytes, in, out, blocks);
  in += 16 * blocks;
  out += 16 * blocks;
  n -= 16 * blocks;
  if (n > 0) {
    std::memcpy(stream, counter, 16);
    Increment(counter, counter_bytes);
    cipher(rk, stream, stream, 1);
    used = 0;
    while (n > 0) {
      *out++ = static_cast<unsigned char>(*in++ ^ stream[used++]);
      --n;
    }
  }
}

// Equality of n bytes with no branch or early exit on their values.
bool EqualConstantTime(const unsigned char* a, const unsigned char* b, size_t n) {
  unsigned diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
  return ((diff - 1) >> 8 & 1) != 0;
}

}  // namespace

void CbcEncrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char* in, unsigned char* out,
                size_t blocks) noexcept {
  CbcEncryptBlocks(rk, iv, in, out, blocks);
}

void CbcDecrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char* in, unsigned char* out,
                size_t blocks) noexcept {
  // The ciphertext of a chunk is kept aside first: `out` may be `in`.
  alignas(64) unsigned char cipher[16 * kChunk], plain[16 * kChunk];
  while (blocks > 0) {
    const size_t n = blocks < kChunk ? blocks : kChunk;
    std::memcpy(cipher, in, 16 * n);
    CryptBlocks(rk, cipher, plain, n);
    for (int i = 0; i < 16; ++i) out[i] = static_cast<unsigned char>(plain[i] ^ iv[i]);
    for (size_t i = 16; i < 16 * n; ++i) out[i] = static_cast<unsigned char>(plain[i] ^ cipher[i - 16]);
    std::memcpy(iv, cipher + 16 * (n - 1), 16);
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
  SecureWipe(plain, sizeof plain);
}

Ctr::Ctr(const unsigned char key[16], const unsigned char iv[16]) noexcept {
  ExpandKey(key, rk_);
  std::memcpy(counter_, iv, 16);
  std::memset(stream_, 0, sizeof stream_);
}

Ctr::~Ctr() {
  SecureWipe(rk_, sizeof rk_);
  SecureWipe(stream_, sizeof stream_);
}

void Ctr::Update(const unsigned char* in, unsigned char* out, size_t n) noexcept {
  CtrBytes(Sm4Blocks, rk_, counter_, 16, stream_, used_, in, out, n);
}

Gcm::Gcm(const unsigned char key[16], const unsigned char* iv, size_t iv_len, bool encrypt) noexcept
    : encrypt_(encrypt) {
  ExpandKey(key, rk_);
  Start(Sm4Blocks, rk_, iv, iv_len);
}

Gcm::Gcm(BlockFunction cipher, const void* context, const unsigned char* iv, size_t iv_len, bool encrypt) noexcept
    : encrypt_(encrypt) {
  std::memset(rk_, 0, sizeof rk_);
  Start(cipher, context, iv, iv_len);
}

void Gcm::Start(BlockFunction cipher, const void* context, const unsigned char* iv, size_t iv_len) noexcept {
  cipher_ = cipher;
  context_ = context;
  unsigned char h[16] = {};
  cipher_(context_, h, h, 1);
  ghash_.Init(h);
  if (iv_len == 12) {
    std::memcpy(j0_, iv, 12);
    j0_[12] = j0_[13] = j0_[14] = 0;
    j0_[15] = 1;
  } else {
    // J0 = GHASH(IV || zeros to a block || 64 zero bits || bit length of IV).
    ghash_.Padded(iv, iv_len);
    unsigned char lengths[16] = {};
    const uint64_t bits = static_cast<uint64_t>(iv_len) * 8;
    for (int i = 0; i < 8; ++i) lengths[8 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    ghash_.Blocks(lengths, 1);
    ghash_.State(j0_);
    ghash_.Init(h);  // a fresh state for the message
  }
  SecureWipe(h, sizeof h);
  std::memcpy(counter_, j0_, 16);
  Increment(counter_, 4);
  std::memset(stream_, 0, sizeof stream_);
  std::memset(partial_, 0, sizeof partial_);
  std::memset(tag_, 0, sizeof tag_);
}

Gcm::~Gcm() {
  SecureWipe(rk_, sizeof rk_);
  SecureWipe(stream_, sizeof stream_);
  SecureWipe(partial_, sizeof partial_);
  SecureWipe(tag_, sizeof tag_);
}

void Gcm::Hash(const unsigned char* data, size_t n) noexcept {
  if (n == 0) return;  // data may be null then
  if (partial_len_ > 0) {
    const size_t take = n < 16 - partial_len_ ? n : 16 - partial_len_;
    std::memcpy(partial_ + partial_len_, data, take);
    partial_len_ += take;
    data += take;
    n -= take;
    if (partial_len_ < 16) return;
    ghash_.Blocks(partial_, 1);
    partial_len_ = 0;
  }
  ghash_.Blocks(data, n / 16);
  if (n % 16 != 0) std::memcpy(partial_, data + n / 16 * 16, n % 16);
  partial_len_ = n % 16;
}

void Gcm::Flush() noexcept {
  if (partial_len_ == 0) return;
  std::memset(partial_ + partial_len_, 0, 16 - partial_len_);
  ghash_.Blocks(partial_, 1);
  partial_len_ = 0;
}

bool Gcm::Aad(const unsigned char* aad, size_t n) noexcept {
  if (in_text_ || finished_) return false;
  Hash(aad, n);
  aad_len_ += n;
  return true;
}

bool Gcm::Update(const unsigned char* in, unsigned char* out, size_t n) noexcept {
  if (finished_) return false;
  if (!in_text_) {
    Flush();
    in_text_ = true;
  }
  // GHASH runs over the ciphertext: the input when decrypting (hashed before
  // it may be overwritten), the output when encrypting. Pieces of at most a
  // chunk keep both passes in the cache.
  constexpr size_t kPiece = 16 * 256;
  while (n > 0) {
    const size_t m = n < kPiece ? n : kPiece;
    if (!encrypt_) Hash(in, m);
    CtrBytes(cipher_, context_, counter_, 4, stream_, used_, in, out, m);
    if (encrypt_) Hash(out, m);
    in += m;
    out += m;
    n -= m;
    text_len_ += m;
  }
  return true;
}

void Gcm::Finish() noexcept {
  if (finished_) return;
  Flush();
  unsigned char lengths[16];
  const uint64_t a = aad_len_ * 8, c = text_len_ * 8;
  for (int i = 0; i < 8; ++i) {
    lengths[i] = static_cast<unsigned char>(a >> (56 - 8 * i));
    lengths[8 + i] = static_cast<unsigned char>(c >> (56 - 8 * i));
  }
  ghash_.Blocks(lengths, 1);
  unsigned char s[16], ej0[16];
  ghash_.State(s);
  cipher_(context_, j0_, ej0, 1);
  for (int i = 0; i < 16; ++i) tag_[i] = static_cast<unsigned char>(s[i] ^ ej0[i]);
  SecureWipe(s, sizeof s);
  SecureWipe(ej0, sizeof ej0);
  finished_ = true;
}

void Gcm::Tag(unsigned char tag[16]) noexcept {
  Finish();
  std::memcpy(tag, tag_, 16);
}

bool Gcm::CheckTag(const unsigned char* tag, size_t tag_len) noexcept {
  Finish();
  if (tag_len < 12 || tag_len > 16) return false;
  // Whether the tag holds is the caller's to know: public from here on.
  return vemo::ct::Public(EqualConstantTime(tag_, tag, tag_len));
}

bool GcmSeal(const unsigned char key[16], const unsigned char* iv, size_t iv_len, const unsigned char* aad,
             size_t aad_len, const unsigned char* in, size_t n, unsigned char* out, unsigned char tag[16]) noexcept {
  if (!Gcm::IvLengthValid(iv_len)) return false;
  Gcm gcm(key, iv, iv_len, true);
  gcm.Aad(aad, aad_len);
  gcm.Update(in, out, n);
  gcm.Tag(tag);
  return true;
}

bool GcmOpen(const unsigned char key[16], const unsigned char* iv, size_t iv_len, const unsigned char* aad,
             size_t aad_len, const unsigned char* in, size_t n, const unsigned char* tag, size_t tag_len,
             unsigned char* out) noexcept {
  if (!Gcm::IvLengthValid(iv_len) || tag_len < 12 || tag_len > 16) return false;
  // The tag over the ciphertext first; the key stream only once it holds,
  // so nothing is written on a wrong tag.
  Gcm gcm(key, iv, iv_len, false);
  gcm.Aad(aad, aad_len);
  gcm.Flush();
  gcm.in_text_ = true;
  gcm.Hash(in, n);
  gcm.text_len_ = n;
  if (!gcm.CheckTag(tag, tag_len)) return false;
  CtrBytes(gcm.cipher_, gcm.context_, gcm.counter_, 4, gcm.stream_, gcm.used_, in, out, n);
  return true;
}

}  // namespace vemo::sm4
