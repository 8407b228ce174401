// AES-256 and single DES over whole buffers, ECB and CBC, PKCS#7 padding.
#include <vemo_encrypt.h>

#include <openssl/evp.h>

#include <atomic>
#include <cstdint>

#include "frame/ossl_ptr.h"
#include "symmetric/aes_ni.h"
#include "symmetric/internal.h"

namespace {

using vemo::symmetric::aesni::Mode;

constexpr unsigned char kZeroIv[16] = {};

enum class Direction { kEncrypt, kDecrypt };

// One pass of the cipher over the whole input. The out-length holds the
// update step's count as soon as that step succeeds, so a failing final
// step (bad padding, a length that is no multiple of the block) leaves it.
int32_t Run(Direction direction, const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv,
            const unsigned char* input, int32_t count, unsigned char* output, int32_t* output_length) {
  if (cipher == nullptr) return -1;
  // OpenSSL takes a negative length as a huge one and runs off the buffers.
  if (count < 0) return -1;
  // The padded output would not fit the 32-bit out-length.
  if (direction == Direction::kEncrypt && count > INT32_MAX - EVP_CIPHER_block_size(cipher)) return -1;
  // A new context is already in its reset state; freeing it resets it again
  // and wipes the key schedule.
  vemo::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return -1;
  const bool encrypt = direction == Direction::kEncrypt;
  int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key, iv)
                   : EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key, iv);
  if (ok != 1) return -1;
  if (EVP_CIPHER_CTX_set_padding(ctx.get(), 1) != 1) return -1;
  int written = 0;
  ok = encrypt ? EVP_EncryptUpdate(ctx.get(), output, &written, input, count)
               : EVP_DecryptUpdate(ctx.get(), output, &written, input, count);
  if (ok != 1) return -1;
  *output_length = written;
  int last = 0;
  ok = encrypt ? EVP_EncryptFinal_ex(ctx.get(), output + written, &last)
               : EVP_DecryptFinal_ex(ctx.get(), output + written, &last);
  if (ok != 1) return -1;
  *output_length = written + last;
  return 0;
}

// AES-256 on the library's own code where it runs, else through Run. Both
// give the same bytes, out-lengths and results, failures included.
int32_t RunAes(Direction direction, Mode mode, const unsigned char* key, const unsigned char* iv,
               const unsigned char* input, int32_t count, unsigned char* output, int32_t* output_length) {
  namespace aesni = vemo::symmetric::aesni;
  if (!aesni::Supported()) {
    const EVP_CIPHER* cipher = mode == Mode::kEcb ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
    return Run(direction, cipher, key, iv, input, count, output, output_length);
  }
  if (count < 0) return -1;
  const bool wide = aesni::WideSupported();
  if (direction == Direction::kEncrypt) {
    if (count > INT32_MAX - 16) return -1;
    return aesni::Encrypt(mode, wide, key, iv, input, count, output, output_length);
  }
  return aesni::Decrypt(mode, wide, key, iv, input, count, output, output_length);
}

}  // namespace

namespace vemo::symmetric {

bool OwnAesActive() { return aesni::Supported(); }

bool OwnAesWide() { return aesni::WideSupported(); }

}  // namespace vemo::symmetric

using vemo::symmetric::DesCbc;
using vemo::symmetric::DesEcb;

extern "C" VEMO_API int32_t VEMO_CALL Aes_encrypt(const unsigned char* key, const unsigned char* input, int32_t count,
                                                  unsigned char* output, int32_t* output_length) {
  if (key == nullptr) return -1;
  return RunAes(Direction::kEncrypt, Mode::kEcb, key, nullptr, input, count, output, output_length);
}

extern "C" VEMO_API int32_t VEMO_CALL Aes_decrypt(const unsigned char* key, const unsigned char* input, int32_t count,
                                                  unsigned char* output, int32_t* output_length) {
  if (key == nullptr) return -1;
  return RunAes(Direction::kDecrypt, Mode::kEcb, key, nullptr, input, count, output, output_length);
}

extern "C" VEMO_API int32_t VEMO_CALL Aes_encryptCBC(const unsigned char* input, int32_t count,
                                                     const unsigned char* key, const unsigned char* iv,
                                                     unsigned char* output, int32_t* output_length) {
  if (key == nullptr) return -1;
  return RunAes(Direction::kEncrypt, Mode::kCbc, key, iv != nullptr ? iv : kZeroIv, input, count, output,
                output_length);
}

extern "C" VEMO_API int32_t VEMO_CALL Aes_decryptCBC(const unsigned char* input, int32_t count,
                                                     const unsigned char* key, const unsigned char* iv,
                                                     unsigned char* output, int32_t* output_length) {
  if (key == nullptr) return -1;
  return RunAes(Direction::kDecrypt, Mode::kCbc, key, iv != nullptr ? iv : kZeroIv, input, count, output,
                output_length);
}

extern "C" VEMO_API int32_t VEMO_CALL Des_encrypt(const unsigned char* key, const unsigned char* input, int32_t count,
                                                  unsigned char* output, int32_t* output_length) {
  if (key == nullptr || input == nullptr || output == nullptr) return -1;
  return Run(Direction::kEncrypt, DesEcb(), key, nullptr, input, count, output, output_length);
}

namespace vemo::symmetric {

int32_t DesEcbDecrypt(const unsigned char* key, const unsigned char* input, int32_t count, unsigned char* output,
                      int32_t* output_length) {
  if (key == nullptr || input == nullptr || output == nullptr) return -1;
  return Run(Direction::kDecrypt, DesEcb(), key, nullptr, input, count, output, output_length);
}

}  // namespace vemo::symmetric

extern "C" VEMO_API int32_t VEMO_CALL Des_decrypt(const unsigned char* key, const unsigned char* input, int32_t count,
                                                  unsigned char* output, int32_t* output_length) {
  return vemo::symmetric::DesEcbDecrypt(key, input, count, output, output_length);
}

// The DES CBC members always start from eight zero bytes.
extern "C" VEMO_API int32_t VEMO_CALL Des_encryptCBC(const unsigned char* key, const unsigned char* input,
                                                     int32_t count, unsigned char* output, int32_t* output_length) {
  if (key == nullptr || input == nullptr || output == nullptr) return -1;
  return Run(Direction::kEncrypt, DesCbc(), key, kZeroIv, input, count, output, output_length);
}

extern "C" VEMO_API int32_t VEMO_CALL Des_decryptCBC(const unsigned char* key, const unsigned char* input,
                                                     int32_t count, unsigned char* output, int32_t* output_length) {
  if (key == nullptr || input == nullptr || output == nullptr) return -1;
  return Run(Direction::kDecrypt, DesCbc(), key, kZeroIv, input, count, output, output_length);
}
