// SM4 in counter mode and in GCM, on the constant-time block paths
// (sm4.h) and GHASH (ghash.h).
#ifndef VEMO_SM4_MODES_H
#define VEMO_SM4_MODES_H

#include <cstddef>
#include <cstdint>

#include "sm4/ghash.h"

namespace vemo::sm4 {

// A block cipher for the modes: `blocks` blocks encrypted from `in` to
// `out` (which may be equal) under the key in `context`.
using BlockFunction = void (*)(const void* context, const unsigned char* in, unsigned char* out, size_t blocks);

// CBC over whole blocks under a kept key schedule (ExpandKey's order for
// encryption, reversed for decryption); `iv` becomes the last ciphertext
// block, for the next call. `out` may equal `in`. Encryption is serial;
// decryption runs many blocks at a time.
void CbcEncrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char* in, unsigned char* out,
                size_t blocks) noexcept;
void CbcDecrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char* in, unsigned char* out,
                size_t blocks) noexcept;

// Counter mode: the key stream is the encryption of the 16-byte counter
// block, which then grows by one as a 128-bit big-endian number (so the IV
// is the first counter block). Encryption and decryption are the same.
// Any byte counts, in any number of calls.
class Ctr {
 public:
  Ctr(const unsigned char key[16], const unsigned char iv[16]) noexcept;
  ~Ctr();
  Ctr(const Ctr&) = delete;
  Ctr& operator=(const Ctr&) = delete;

  // `out` may equal `in`.
  void Update(const unsigned char* in, unsigned char* out, size_t n) noexcept;

 private:
  uint32_t rk_[32];
  unsigned char counter_[16];
  unsigned char stream_[16];
  size_t used_ = 16;  // bytes of stream_ already spent
};

// One-shot GCM. Seal writes n bytes of ciphertext and the 16-byte tag.
// Open checks the tag over the ciphertext first and writes the n bytes of
// plaintext only when it holds; on a wrong tag it writes nothing and
// returns false. Both refuse an empty IV or a tag length outside 12..16.
bool GcmSeal(const unsigned char key[16], const unsigned char* iv, size_t iv_len, const unsigned char* aad,
             size_t aad_len, const unsigned char* in, size_t n, unsigned char* out, unsigned char tag[16]) noexcept;
bool GcmOpen(const unsigned char key[16], const unsigned char* iv, size_t iv_len, const unsigned char* aad,
             size_t aad_len, const unsigned char* in, size_t n, const unsigned char* tag, size_t tag_len,
             unsigned char* out) noexcept;

// GCM (NIST SP 800-38D) with SM4: a 12-byte IV is the counter block's first
// 12 bytes; an IV of any other non-zero length is hashed into it. The
// additional data comes first (any number of calls), then the text; the tag
// is 16 bytes, and may be checked at a length of 12 to 16.
class Gcm {
 public:
  Gcm(const unsigned char key[16], const unsigned char* iv, size_t iv_len, bool encrypt) noexcept;
  // GCM over another 128-bit block cipher (the tests check the mode itself
  // against OpenSSL's AES-GCM this way); `context` must outlive the object.
  Gcm(BlockFunction cipher, const void* context, const unsigned char* iv, size_t iv_len, bool encrypt) noexcept;
  ~Gcm();
  Gcm(const Gcm&) = delete;
  Gcm& operator=(const Gcm&) = delete;

  // False (nothing taken) once text has been passed or the tag taken.
  bool Aad(const unsigned char* aad, size_t n) noexcept;
  // Encrypts or decrypts n bytes; `out` may equal `in`. False after the tag.
  // Decryption releases text before the tag is checked: callers that must
  // not use unauthenticated text take the one-shot GcmOpen.
  bool Update(const unsigned char* in, unsigned char* out, size_t n) noexcept;
  // The 16-byte tag of everything passed (ends the message).
  void Tag(unsigned char tag[16]) noexcept;
  // Whether `tag` (12 to 16 bytes) is the tag's first bytes, compared in
  // constant time (ends the message).
  bool CheckTag(const unsigned char* tag, size_t tag_len) noexcept;

  // An IV of zero length is refused by the one-shot forms and by callers.
  static bool IvLengthValid(size_t iv_len) noexcept { return iv_len != 0; }

 private:
  friend bool GcmOpen(const unsigned char key[16], const unsigned char* iv, size_t iv_len, const unsigned char* aad,
                      size_t aad_len, const unsigned char* in, size_t n, const unsigned char* tag, size_t tag_len,
                      unsigned char* out) noexcept;
  void Hash(const unsigned char* data, size_t n) noexcept;  // through partial_
  void Flush() noexcept;                                    // partial_, zero-padded
  void Finish() noexcept;
  void Start(BlockFunction cipher, const void* context, const unsigned char* iv, size_t iv_len) noexcept;

  uint32_t rk_[32];
  BlockFunction cipher_ = nullptr;
  const void* context_ = nullptr;
  unsigned char j0_[16];
  unsigned char counter_[16];
  unsigned char stream_[16];
  size_t used_ = 16;
  unsigned char partial_[16];  // AAD or ciphertext bytes short of a block
  size_t partial_len_ = 0;
  uint64_t aad_len_ = 0, text_len_ = 0;
  bool encrypt_;
  bool in_text_ = false;
  bool finished_ = false;
  unsigned char tag_[16];
  Ghash ghash_;
};

}  // namespace vemo::sm4

#endif  // VEMO_SM4_MODES_H
