// Cipher contexts for C callers: SM4, AES-256 and DES in ECB and CBC mode
// with PKCS#7 padding, over data given in pieces. The key schedule is made
// once per context and wiped with it.
//
// A context is a mode (how input pieces become output: here the padded block
// modes) over a block engine (whole blocks under the kept schedule, with the
// CBC chain). vemo_cipher_new picks both; a new mode is a new case there and
// a class beside PaddedBlocks.
#include <vemo_encrypt.h>

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <new>

#include "frame/ct.h"
#include "frame/ossl_ptr.h"
#include "frame/wipe.h"
#include "sm4/sm4.h"
#include "symmetric/aes_ni.h"
#include "symmetric/context.h"
#include "symmetric/internal.h"

namespace {

constexpr size_t kMaxBlock = 16;

// Whole blocks in one direction under a kept key schedule; CBC engines keep
// their chain across calls. in and out may be the same pointer.
class BlockEngine {
 public:
  explicit BlockEngine(size_t block) : block_(block) {}
  virtual ~BlockEngine() = default;
  BlockEngine(const BlockEngine&) = delete;
  BlockEngine& operator=(const BlockEngine&) = delete;
  size_t block() const { return block_; }
  virtual void Blocks(const unsigned char* in, unsigned char* out, size_t blocks) = 0;

 private:
  size_t block_;
};

// SM4 through its block function under round keys in the direction's order.
// CBC decryption deciphers a run of blocks at once, then chains them, so that
// runs of blocks go through the block function together.
class Sm4Engine final : public BlockEngine {
 public:
  Sm4Engine(bool encrypt, bool cbc, const unsigned char* key, const unsigned char* iv)
      : BlockEngine(16), encrypt_(encrypt), cbc_(cbc) {
    vemo::sm4::ExpandKey(key, rk_.get());
    if (!encrypt) vemo::sm4::ReverseRoundKeys(rk_.get());
    if (cbc) std::memcpy(chain_.get(), iv, 16);
  }
  void Blocks(const unsigned char* in, unsigned char* out, size_t blocks) override {
    if (!cbc_) return vemo::sm4::CryptBlocks(rk_.get(), in, out, blocks);
    unsigned char* chain = chain_.get();
    if (encrypt_) {
      for (; blocks != 0; --blocks, in += 16, out += 16) {
        for (int i = 0; i < 16; ++i) chain[i] ^= in[i];
        vemo::sm4::CryptBlocks(rk_.get(), chain, chain, 1);
        std::memcpy(out, chain, 16);
      }
      return;
    }
    // Runs of up to kRun blocks: the ciphertext of the run is kept (the
    // output may be the input), deciphered, then XORed with the block before.
    constexpr size_t kRun = 64;
    while (blocks != 0) {
      const size_t n = blocks < kRun ? blocks : kRun;
      std::memcpy(run_.get(), in, n * 16);
      vemo::sm4::CryptBlocks(rk_.get(), run_.get(), out, n);
      for (int i = 0; i < 16; ++i) out[i] ^= chain[i];
      for (size_t j = 16; j < n * 16; ++j) out[j] ^= run_.get()[j - 16];
      std::memcpy(chain, run_.get() + (n - 1) * 16, 16);
      blocks -= n, in += n * 16, out += n * 16;
    }
  }

 private:
  bool encrypt_, cbc_;
  vemo::Wiped<uint32_t[32]> rk_;
  vemo::Wiped<unsigned char[16]> chain_;
  vemo::Wiped<unsigned char[64 * 16]> run_;
};

// AES-256 on the library's own code, as the AES exports run it.
class AesNiEngine final : public BlockEngine {
 public:
  AesNiEngine(bool encrypt, bool cbc, const unsigned char* key, const unsigned char* iv)
      : BlockEngine(16), encrypt_(encrypt), cbc_(cbc), wide_(vemo::symmetric::OwnAesWide()) {
    vemo::symmetric::aesni::ExpandKey(encrypt, key, &schedule_.get());
    if (cbc) std::memcpy(chain_.get(), iv, 16);
  }
  void Blocks(const unsigned char* in, unsigned char* out, size_t blocks) override {
    namespace aesni = vemo::symmetric::aesni;
    if (!cbc_) return aesni::EcbBlocks(encrypt_, wide_, schedule_.get(), in, out, blocks);
    if (encrypt_) return aesni::CbcEncryptBlocks(schedule_.get(), chain_.get(), in, out, blocks);
    aesni::CbcDecryptBlocks(wide_, schedule_.get(), chain_.get(), in, out, blocks);
  }

 private:
  bool encrypt_, cbc_, wide_;
  vemo::Wiped<vemo::symmetric::aesni::Schedule> schedule_;
  vemo::Wiped<unsigned char[16]> chain_;
};

// OpenSSL's cipher (DES, and AES where the own code does not run) with its
// padding off: it turns whole blocks into whole blocks and keeps the chain.
// Freeing the context wipes its key schedule.
class EvpEngine final : public BlockEngine {
 public:
  static std::unique_ptr<BlockEngine> New(const EVP_CIPHER* cipher, bool encrypt, const unsigned char* key,
                                          const unsigned char* iv) {
    if (cipher == nullptr) return nullptr;
    vemo::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return nullptr;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1) return nullptr;
    if (EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) return nullptr;
    const size_t block = static_cast<size_t>(EVP_CIPHER_block_size(cipher));
    return std::unique_ptr<BlockEngine>(new (std::nothrow) EvpEngine(std::move(ctx), block));
  }
  void Blocks(const unsigned char* in, unsigned char* out, size_t blocks) override {
    // In steps that an int counts; without padding each step writes exactly
    // its input's size.
    constexpr size_t kStep = size_t{1} << 30;
    size_t n = blocks * block();
    while (n != 0) {
      const size_t step = n < kStep ? n : kStep;
      int written = 0;
      EVP_CipherUpdate(ctx_.get(), out, &written, in, static_cast<int>(step));
      n -= step, in += step, out += step;
    }
  }

 private:
  EvpEngine(vemo::EvpCipherCtxPtr ctx, size_t block) : BlockEngine(block), ctx_(std::move(ctx)) {}
  vemo::EvpCipherCtxPtr ctx_;
};

// 1 when the block ends in valid PKCS#7 padding for its size, else 0; every
// byte is read and combined with masks, with no branch or index on the
// plaintext.
uint32_t PaddingOk(const unsigned char* b, size_t block, uint32_t* pad_out) {
  const uint32_t n = static_cast<uint32_t>(block);
  const uint32_t pad = b[n - 1];
  uint32_t bad = ((pad - 1) >> 8) & 1;  // pad == 0
  bad |= (n - pad) >> 31;               // pad > block
  for (uint32_t i = 0; i < n; ++i) {
    // Byte i is padding when i >= n - pad, that is when n - 1 - i < pad.
    const uint32_t in_padding = 0u - (((n - 1 - i) - pad) >> 31);
    bad |= in_padding & (b[i] ^ pad);
  }
  *pad_out = pad;
  return ((bad | (0u - bad)) >> 31) ^ 1;
}

}  // namespace

namespace {

// ECB and CBC with PKCS#7 padding: whole blocks go through at once; the
// bytes of an incomplete block wait in held_, and decryption keeps the last
// whole block there too, for the padding check in Final.
class PaddedBlocks final : public vemo_cipher {
 public:
  PaddedBlocks(std::unique_ptr<BlockEngine> engine, bool encrypt)
      : engine_(std::move(engine)), encrypt_(encrypt), block_(engine_->block()) {}

  int32_t Update(const unsigned char* in, size_t count, unsigned char* out, size_t room, size_t* written) override {
    if (count > SIZE_MAX - 2 * kMaxBlock) return VEMO_NO_MEMORY;
    const size_t total = held_ + count;
    // Decryption keeps the last whole block (a complete run ends in one).
    size_t out_bytes = total / block_ * block_;
    if (!encrypt_ && out_bytes != 0 && out_bytes == total) out_bytes -= block_;
    if ((out == nullptr && out_bytes != 0) || room < out_bytes) {
      *written = out_bytes;
      return VEMO_ROOM_TOO_SMALL;
    }
    size_t done = 0;
    if (out_bytes != 0 && held_ != 0) {
      // Complete the held block first.
      const size_t fill = block_ - held_;
      std::memcpy(held_block() + held_, in, fill);
      engine_->Blocks(held_block(), out, 1);
      in += fill, count -= fill, done = block_, held_ = 0;
    }
    if (out_bytes > done) {
      const size_t direct = out_bytes - done;
      engine_->Blocks(in, out + done, direct / block_);
      in += direct, count -= direct;
    }
    // What remains (less than a block, or the block kept back) is held.
    if (count != 0) std::memcpy(held_block() + held_, in, count);
    held_ += count;
    *written = out_bytes;
    return 0;
  }

  int32_t Final(unsigned char* out, size_t room, size_t* written) override {
    if (encrypt_) {
      if (out == nullptr || room < block_) {
        *written = block_;
        return VEMO_ROOM_TOO_SMALL;
      }
      std::memset(held_block() + held_, static_cast<int>(block_ - held_), block_ - held_);
      engine_->Blocks(held_block(), out, 1);
      finished = true;
      *written = block_;
      return 0;
    }
    if (held_ != block_) {
      finished = true;
      return -1;
    }
    // Deciphered once; a refused room leaves the plaintext ready.
    if (!plain_ready_) {
      engine_->Blocks(held_block(), plain_.get(), 1);
      uint32_t pad = 0;
      // Whether the padding holds is the call's result, and then its length
      // gives the out-length: both are public.
      padding_ok_ = vemo::ct::Public(PaddingOk(plain_.get(), block_, &pad) != 0);
      VEMO_CT_PUBLIC(&pad, sizeof pad);
      keep_ = padding_ok_ ? block_ - pad : 0;
      plain_ready_ = true;
    }
    if (!padding_ok_) {
      finished = true;
      return -1;
    }
    if ((out == nullptr && keep_ != 0) || room < keep_) {
      *written = keep_;
      return VEMO_ROOM_TOO_SMALL;
    }
    if (keep_ != 0) std::memcpy(out, plain_.get(), keep_);
    finished = true;
    *written = keep_;
    return 0;
  }

 private:
  unsigned char* held_block() { return held_bytes_.get(); }

  std::unique_ptr<BlockEngine> engine_;
  bool encrypt_;
  size_t block_;
  vemo::Wiped<unsigned char[kMaxBlock]> held_bytes_;
  size_t held_ = 0;
  vemo::Wiped<unsigned char[kMaxBlock]> plain_;
  bool plain_ready_ = false, padding_ok_ = false;
  size_t keep_ = 0;
};

constexpr unsigned char kZeroIv[kMaxBlock] = {};

std::unique_ptr<BlockEngine> NewEngine(int algorithm, bool cbc, bool encrypt, const unsigned char* key,
                                       const unsigned char* iv) {
  namespace symmetric = vemo::symmetric;
  switch (algorithm) {
    case VEMO_SM4:
      return std::unique_ptr<BlockEngine>(new Sm4Engine(encrypt, cbc, key, iv));
    case VEMO_AES256:
      if (symmetric::OwnAesActive()) return std::unique_ptr<BlockEngine>(new AesNiEngine(encrypt, cbc, key, iv));
      return EvpEngine::New(cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb(), encrypt, key, iv);
    case VEMO_DES:
      return EvpEngine::New(cbc ? symmetric::DesCbc() : symmetric::DesEcb(), encrypt, key, iv);
    default:
      return nullptr;
  }
}

}  // namespace

extern "C" VEMO_API vemo_cipher* VEMO_CALL vemo_cipher_new(int algorithm, int mode, int encrypt,
                                                           const unsigned char* key, const unsigned char* iv) {
  if (key == nullptr || (encrypt != VEMO_ENCRYPT && encrypt != VEMO_DECRYPT)) return nullptr;
  const bool forward = encrypt == VEMO_ENCRYPT;
  try {
    switch (mode) {
      case VEMO_ECB:
      case VEMO_CBC: {
        std::unique_ptr<BlockEngine> engine =
            NewEngine(algorithm, mode == VEMO_CBC, forward, key, iv != nullptr ? iv : kZeroIv);
        if (!engine) return nullptr;
        return new PaddedBlocks(std::move(engine), forward);
      }
      case VEMO_CTR:
      case VEMO_GCM:
        // GCM here with the 12-byte IV; vemo_cipher_new_aead takes others.
        return iv == nullptr ? nullptr : vemo::symmetric::NewStreamCipher(algorithm, mode, forward, key, iv, 12);
      default:
        return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_cipher_update(vemo_cipher* context, const unsigned char* in, size_t count,
                                                         unsigned char* out, size_t room, size_t* written) {
  if (context == nullptr || written == nullptr || (in == nullptr && count != 0) || context->finished) {
    return VEMO_BAD_ARGUMENT;
  }
  return context->Update(in, count, out, room, written);
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_cipher_final(vemo_cipher* context, unsigned char* out, size_t room,
                                                        size_t* written) {
  if (context == nullptr || written == nullptr || context->finished) return VEMO_BAD_ARGUMENT;
  return context->Final(out, room, written);
}

extern "C" VEMO_API void VEMO_CALL vemo_cipher_free(vemo_cipher* context) { delete context; }
