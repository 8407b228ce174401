// The C forms of the RSA exports that take PEM key text: the key text as a
// pointer and a length, every output into the caller's buffer with its room.
// Each runs the steps of its export in the same order, so the bytes and codes
// are the export's.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <vemo_encrypt.h>

#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "frame/ossl_ptr.h"
#include "frame/wipe.h"
#include "rsa/internal.h"

namespace {

using vemo::RsaPtr;

// The key text counts up to its first zero byte, as a std::string's c_str()
// does for the exports.
std::size_t TextLength(const char* pem, std::size_t pem_length) {
  if (pem == nullptr) return 0;
  const void* zero = std::memchr(pem, 0, pem_length);
  return zero == nullptr ? pem_length : static_cast<std::size_t>(static_cast<const char*>(zero) - pem);
}

std::size_t KeySize(const RSA* key) { return static_cast<std::size_t>(RSA_size(key)); }

}  // namespace

extern "C" VEMO_API int32_t VEMO_CALL vemo_rsa_sign(const char* pem, size_t pem_length, const unsigned char* data,
                                                    size_t count, unsigned char* signature, size_t room,
                                                    size_t* signature_length) {
  if (signature_length == nullptr) return VEMO_BAD_ARGUMENT;
  const std::size_t text_length = TextLength(pem, pem_length);
  if (text_length == 0 || data == nullptr) return -1;
  RsaPtr key(vemo::rsa::LoadPrivateKey(pem, text_length));
  if (!key) return -1;
  const std::size_t k = KeySize(key.get());
  if (signature == nullptr || room < k) {
    *signature_length = k;
    return VEMO_ROOM_TOO_SMALL;
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (!vemo::rsa::Sha256(data, count, digest)) return -1;
  unsigned int length = 0;
  if (RSA_sign(NID_sha256, digest, sizeof digest, signature, &length, key.get()) != 1) return -1;
  *signature_length = length;
  return 0;
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_rsa_verify(const char* pem, size_t pem_length,
                                                      const unsigned char* signature, size_t signature_length,
                                                      const unsigned char* data, size_t count) {
  const std::size_t text_length = TextLength(pem, pem_length);
  if (text_length == 0 || data == nullptr || signature == nullptr) return -1;
  RsaPtr key(vemo::rsa::LoadPublicKey(pem, text_length));
  if (!key) return -1;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (!vemo::rsa::Sha256(data, count, digest)) return -1;
  // Only a signature of exactly k bytes can match; a longer length must not
  // reach OpenSSL's unsigned int cut short.
  if (signature_length > UINT_MAX) return -1;
  return RSA_verify(NID_sha256, digest, sizeof digest, signature, static_cast<unsigned int>(signature_length),
                    key.get()) == 1
             ? 0
             : -1;
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_rsa_encrypt(const char* pem, size_t pem_length, const unsigned char* input,
                                                       size_t count, unsigned char* output, size_t room,
                                                       size_t* output_length) {
  if ((input == nullptr && count != 0) || output_length == nullptr) return VEMO_BAD_ARGUMENT;
  const std::size_t text_length = TextLength(pem, pem_length);
  if (text_length == 0) return -1;
  RsaPtr key(vemo::rsa::LoadPublicKey(pem, text_length));
  if (!key) return -2;
  const std::size_t k = KeySize(key.get());
  // PKCS#1 v1.5 holds at most k - 11 bytes: a longer input fails as the
  // export's encryption does, whatever the room.
  if (k < 11 || count > k - 11) return -1;
  if (output == nullptr || room < k) {
    *output_length = k;
    return VEMO_ROOM_TOO_SMALL;
  }
  static const unsigned char kNothing = 0;
  const int result = RSA_public_encrypt(static_cast<int>(count), input == nullptr ? &kNothing : input, output,
                                        key.get(), RSA_PKCS1_PADDING);
  if (result < 0) return -1;
  *output_length = static_cast<std::size_t>(result);
  return 0;
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_rsa_decrypt(const char* pem, size_t pem_length, const unsigned char* input,
                                                       size_t count, unsigned char* output, size_t room,
                                                       size_t* output_length) {
  if (input == nullptr || output_length == nullptr) return VEMO_BAD_ARGUMENT;
  const std::size_t text_length = TextLength(pem, pem_length);
  if (text_length == 0) return -3;
  RsaPtr key(vemo::rsa::LoadPrivateKey(pem, text_length));
  if (!key) return -2;
  const std::size_t k = KeySize(key.get());
  if (count != k) return -1;
  // Decrypted into wiped scratch, so that the exact length is known before
  // anything reaches the caller's buffer.
  vemo::ScratchBytes plain(k);
  if (!plain) return -1;
  const int result =
      RSA_private_decrypt(static_cast<int>(k), input, plain.data(), key.get(), vemo::rsa::DecryptPadding());
  if (result < 0) return -1;
  const std::size_t length = static_cast<std::size_t>(result);
  if ((output == nullptr && length != 0) || room < length) {
    *output_length = length;
    return VEMO_ROOM_TOO_SMALL;
  }
  if (length != 0) std::memcpy(output, plain.data(), length);
  *output_length = length;
  return 0;
}
