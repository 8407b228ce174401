// CTR and GCM for C callers: SM4 on the library's constant-time code
// (sm4/modes.h), AES-256 through OpenSSL's cipher, fetched once per
// context. Counter-mode output has the size of its input, so every update
// writes exactly its count; GCM's final step writes the tag (encryption) or
// checks the tag set before it (decryption). The one-shot AEAD functions
// check the tag before they write anything.
#include <vemo_encrypt.h>

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "frame/ct.h"
#include "frame/ossl_ptr.h"
#include "frame/wipe.h"
#include "sm4/modes.h"
#include "symmetric/context.h"

namespace {

constexpr size_t kTag = 16;

// OpenSSL's AES-256 in CTR or GCM mode, fetched for this context alone.
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
using CipherPtr = std::unique_ptr<EVP_CIPHER, vemo::Free<&EVP_CIPHER_free>>;
CipherPtr FetchAes(int mode) {
  return CipherPtr(EVP_CIPHER_fetch(nullptr, mode == VEMO_GCM ? "AES-256-GCM" : "AES-256-CTR", nullptr));
}
#else
struct NoFree {
  void operator()(const EVP_CIPHER*) const {}
};
using CipherPtr = std::unique_ptr<const EVP_CIPHER, NoFree>;
CipherPtr FetchAes(int mode) { return CipherPtr(mode == VEMO_GCM ? EVP_aes_256_gcm() : EVP_aes_256_ctr()); }
#endif

// The room rule of counter modes: out must take all count bytes.
int32_t NeedRoom(const unsigned char* out, size_t count, size_t room, size_t* written) {
  if ((out == nullptr && count != 0) || room < count) {
    *written = count;
    return VEMO_ROOM_TOO_SMALL;
  }
  return 0;
}

class Sm4CtrContext final : public vemo_cipher {
 public:
  Sm4CtrContext(const unsigned char* key, const unsigned char* iv) : ctr_(key, iv) {}
  int32_t Update(const unsigned char* in, size_t count, unsigned char* out, size_t room, size_t* written) override {
    if (const int32_t rc = NeedRoom(out, count, room, written); rc != 0) return rc;
    ctr_.Update(in, out, count);
    *written = count;
    return 0;
  }
  int32_t Final(unsigned char*, size_t, size_t* written) override {
    finished = true;
    *written = 0;
    return 0;
  }

 private:
  vemo::sm4::Ctr ctr_;
};

class Sm4GcmContext final : public vemo_cipher {
 public:
  Sm4GcmContext(bool encrypt, const unsigned char* key, const unsigned char* iv, size_t iv_length)
      : encrypt_(encrypt), gcm_(key, iv, iv_length, encrypt) {}
  int32_t Aad(const unsigned char* aad, size_t count) override { return gcm_.Aad(aad, count) ? 0 : VEMO_BAD_ARGUMENT; }
  int32_t SetTag(const unsigned char* tag, size_t length) override {
    if (encrypt_ || length < 12 || length > kTag) return VEMO_BAD_ARGUMENT;
    std::memcpy(tag_, tag, length);
    tag_length_ = length;
    return 0;
  }
  int32_t Update(const unsigned char* in, size_t count, unsigned char* out, size_t room, size_t* written) override {
    if (const int32_t rc = NeedRoom(out, count, room, written); rc != 0) return rc;
    gcm_.Update(in, out, count);
    *written = count;
    return 0;
  }
  int32_t Final(unsigned char* out, size_t room, size_t* written) override {
    if (encrypt_) {
      if (out == nullptr || room < kTag) {
        *written = kTag;
        return VEMO_ROOM_TOO_SMALL;
      }
      gcm_.Tag(out);
      finished = true;
      *written = kTag;
      return 0;
    }
    finished = true;
    if (tag_length_ == 0 || !gcm_.CheckTag(tag_, tag_length_)) return -1;
    *written = 0;
    return 0;
  }

 private:
  bool encrypt_;
  vemo::sm4::Gcm gcm_;
  unsigned char tag_[kTag] = {};
  size_t tag_length_ = 0;
};

// AES-256 CTR and GCM through OpenSSL. Updates are split into steps that an
// int counts.
class EvpStreamContext final : public vemo_cipher {
 public:
  static vemo_cipher* New(int mode, bool encrypt, const unsigned char* key, const unsigned char* iv, size_t iv_length) {
    CipherPtr cipher = FetchAes(mode);
    vemo::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx) return nullptr;
    const int enc = encrypt ? 1 : 0;
    if (EVP_CipherInit_ex(ctx.get(), cipher.get(), nullptr, nullptr, nullptr, enc) != 1) return nullptr;
    if (mode == VEMO_GCM && (iv_length > 1024 || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN,
                                                                     static_cast<int>(iv_length), nullptr) != 1)) {
      return nullptr;
    }
    if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, iv, enc) != 1) return nullptr;
    return new EvpStreamContext(std::move(cipher), std::move(ctx), mode == VEMO_GCM, encrypt);
  }
  int32_t Aad(const unsigned char* aad, size_t count) override {
    if (!gcm_ || in_text_) return VEMO_BAD_ARGUMENT;
    return Feed(aad, count, nullptr) ? 0 : VEMO_BAD_ARGUMENT;
  }
  int32_t SetTag(const unsigned char* tag, size_t length) override {
    if (!gcm_ || encrypt_ || length < 12 || length > kTag) return VEMO_BAD_ARGUMENT;
    unsigned char copy[kTag];
    std::memcpy(copy, tag, length);
    const bool ok = EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(length), copy) == 1;
    tag_set_ = ok;
    return ok ? 0 : VEMO_BAD_ARGUMENT;
  }
  int32_t Update(const unsigned char* in, size_t count, unsigned char* out, size_t room, size_t* written) override {
    if (const int32_t rc = NeedRoom(out, count, room, written); rc != 0) return rc;
    in_text_ = true;
    if (!Feed(in, count, out)) return VEMO_NO_MEMORY;
    *written = count;
    return 0;
  }
  int32_t Final(unsigned char* out, size_t room, size_t* written) override {
    if (gcm_ && encrypt_ && (out == nullptr || room < kTag)) {
      *written = kTag;
      return VEMO_ROOM_TOO_SMALL;
    }
    finished = true;
    if (gcm_ && !encrypt_ && !tag_set_) return -1;
    unsigned char rest[32];
    int n = 0;
    const bool ok = EVP_CipherFinal_ex(ctx_.get(), rest, &n) == 1;
    SecureWipe(rest, sizeof rest);
    if (!ok) return -1;
    if (gcm_ && encrypt_) {
      if (EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), out) != 1) return -1;
      *written = kTag;
      return 0;
    }
    *written = 0;
    return 0;
  }

 private:
  EvpStreamContext(CipherPtr cipher, vemo::EvpCipherCtxPtr ctx, bool gcm, bool encrypt)
      : cipher_(std::move(cipher)), ctx_(std::move(ctx)), gcm_(gcm), encrypt_(encrypt) {}
  // Data (out non-null) or additional data (out null) in int-sized steps.
  bool Feed(const unsigned char* in, size_t count, unsigned char* out) {
    constexpr size_t kStep = size_t{1} << 30;
    while (count != 0) {
      const size_t step = count < kStep ? count : kStep;
      int n = 0;
      if (EVP_CipherUpdate(ctx_.get(), out, &n, in, static_cast<int>(step)) != 1) return false;
      in += step, count -= step;
      if (out != nullptr) out += step;
    }
    return true;
  }
  static void SecureWipe(void* p, size_t n) { vemo::SecureWipe(p, n); }

  CipherPtr cipher_;
  vemo::EvpCipherCtxPtr ctx_;
  bool gcm_, encrypt_;
  bool in_text_ = false, tag_set_ = false;
};

bool KeyedAlgorithm(int algorithm) { return algorithm == VEMO_SM4 || algorithm == VEMO_AES256; }

}  // namespace

namespace vemo::symmetric {

vemo_cipher* NewStreamCipher(int algorithm, int mode, bool encrypt, const unsigned char* key, const unsigned char* iv,
                             size_t iv_length) {
  if (!KeyedAlgorithm(algorithm) || key == nullptr || iv == nullptr) return nullptr;
  if (mode == VEMO_GCM && iv_length == 0) return nullptr;
  try {
    if (algorithm == VEMO_AES256) return EvpStreamContext::New(mode, encrypt, key, iv, iv_length);
    if (mode == VEMO_CTR) return new Sm4CtrContext(key, iv);
    return new Sm4GcmContext(encrypt, key, iv, iv_length);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace vemo::symmetric

extern "C" {

VEMO_API vemo_cipher* VEMO_CALL vemo_cipher_new_aead(int algorithm, int encrypt, const unsigned char* key,
                                                     const unsigned char* iv, size_t iv_length) {
  if (encrypt != VEMO_ENCRYPT && encrypt != VEMO_DECRYPT) return nullptr;
  return vemo::symmetric::NewStreamCipher(algorithm, VEMO_GCM, encrypt == VEMO_ENCRYPT, key, iv, iv_length);
}

VEMO_API int32_t VEMO_CALL vemo_cipher_aad(vemo_cipher* context, const unsigned char* aad, size_t count) {
  if (context == nullptr || (aad == nullptr && count != 0) || context->finished) return VEMO_BAD_ARGUMENT;
  return context->Aad(aad, count);
}

VEMO_API int32_t VEMO_CALL vemo_cipher_set_tag(vemo_cipher* context, const unsigned char* tag, size_t length) {
  if (context == nullptr || tag == nullptr || context->finished) return VEMO_BAD_ARGUMENT;
  return context->SetTag(tag, length);
}

VEMO_API int32_t VEMO_CALL vemo_aead_seal(int algorithm, const unsigned char* key, const unsigned char* iv,
                                          size_t iv_length, const unsigned char* aad, size_t aad_length,
                                          const unsigned char* in, size_t count, unsigned char* out, size_t room,
                                          size_t* written) {
  if (written == nullptr || key == nullptr || iv == nullptr || (aad == nullptr && aad_length != 0) ||
      (in == nullptr && count != 0) || !KeyedAlgorithm(algorithm) || iv_length == 0) {
    return VEMO_BAD_ARGUMENT;
  }
  if (count > SIZE_MAX - kTag) return VEMO_NO_MEMORY;
  if (out == nullptr || room < count + kTag) {
    *written = count + kTag;
    return VEMO_ROOM_TOO_SMALL;
  }
  if (algorithm == VEMO_SM4) {
    if (!vemo::sm4::GcmSeal(key, iv, iv_length, aad, aad_length, in, count, out, out + count)) {
      return VEMO_BAD_ARGUMENT;
    }
    *written = count + kTag;
    return 0;
  }
  std::unique_ptr<vemo_cipher> ctx(vemo::symmetric::NewStreamCipher(algorithm, VEMO_GCM, true, key, iv, iv_length));
  if (!ctx) return VEMO_NO_MEMORY;
  size_t n = 0;
  if (ctx->Aad(aad, aad_length) != 0 || ctx->Update(in, count, out, count, &n) != 0 ||
      ctx->Final(out + count, kTag, &n) != 0) {
    return VEMO_NO_MEMORY;
  }
  *written = count + kTag;
  return 0;
}

VEMO_API int32_t VEMO_CALL vemo_aead_open(int algorithm, const unsigned char* key, const unsigned char* iv,
                                          size_t iv_length, const unsigned char* aad, size_t aad_length,
                                          const unsigned char* in, size_t count, unsigned char* out, size_t room,
                                          size_t* written) {
  if (written == nullptr || key == nullptr || iv == nullptr || (aad == nullptr && aad_length != 0) ||
      (in == nullptr && count != 0) || !KeyedAlgorithm(algorithm) || iv_length == 0) {
    return VEMO_BAD_ARGUMENT;
  }
  if (count < kTag) return -1;
  const size_t text = count - kTag;
  if ((out == nullptr && text != 0) || room < text) {
    *written = text;
    return VEMO_ROOM_TOO_SMALL;
  }
  if (algorithm == VEMO_SM4) {
    if (!vemo::sm4::GcmOpen(key, iv, iv_length, aad, aad_length, in, text, in + text, kTag, out)) return -1;
    *written = text;
    return 0;
  }
  // OpenSSL decrypts as it goes: the plaintext waits in wiped scratch until
  // the tag holds.
  try {
    std::vector<unsigned char, vemo::WipingAllocator<unsigned char>> scratch(text);
    std::unique_ptr<vemo_cipher> ctx(vemo::symmetric::NewStreamCipher(algorithm, VEMO_GCM, false, key, iv, iv_length));
    if (!ctx) return VEMO_NO_MEMORY;
    size_t n = 0;
    if (ctx->Aad(aad, aad_length) != 0 || ctx->SetTag(in + text, kTag) != 0 ||
        ctx->Update(in, text, scratch.data(), text, &n) != 0) {
      return VEMO_NO_MEMORY;
    }
    if (ctx->Final(nullptr, 0, &n) != 0) return -1;
    if (text != 0) std::memcpy(out, scratch.data(), text);
    *written = text;
    return 0;
  } catch (const std::bad_alloc&) {
    return VEMO_NO_MEMORY;
  }
}

}  // extern "C"
