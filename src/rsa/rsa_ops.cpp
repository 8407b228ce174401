// RSA signatures (SHA-256, PKCS#1 v1.5), PKCS#1 v1.5 encryption and the raw
// key-handle operations. Keys given as PEM text are loaded through the
// library's own loaders on every call and released before returning.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <vemo_encrypt.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>

#include "frame/ossl_ptr.h"

namespace {

using vemo::EvpMdCtxPtr;
using vemo::EvpPkeyPtr;
using vemo::RsaPtr;

RsaPtr LoadPrivate(const std::string& pem) { return RsaPtr(static_cast<RSA*>(Rsa_get_pri_key(pem.c_str()))); }
RsaPtr LoadPublic(const std::string& pem) { return RsaPtr(static_cast<RSA*>(Rsa_get_pub_key(pem.c_str()))); }

}  // namespace

extern "C" VEMO_API int32_t VEMO_CALL Rsa_sign(const std::string& private_key_pem, const unsigned char* data,
                                               uint32_t count, unsigned char* signature, uint32_t* signature_length) {
  if (private_key_pem.empty() || data == nullptr || signature == nullptr) return -1;
  EvpPkeyPtr pkey(EVP_PKEY_new());
  if (!pkey) return -1;
  RsaPtr key = LoadPrivate(private_key_pem);
  if (EVP_PKEY_set1_RSA(pkey.get(), key.get()) != 1) return -1;
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return -1;
  if (EVP_DigestInit(ctx.get(), EVP_sha256()) != 1) return -1;
  if (EVP_DigestUpdate(ctx.get(), data, count) != 1) return -1;
  unsigned int length = 0;
  if (EVP_SignFinal(ctx.get(), signature, &length, pkey.get()) != 1) return -1;
  *signature_length = length;
  return 0;
}

extern "C" VEMO_API int32_t VEMO_CALL Rsa_verify(const std::string& public_key_pem, const unsigned char* signature,
                                                 uint32_t signature_length, const unsigned char* data,
                                                 uint32_t count) {
  if (public_key_pem.empty() || data == nullptr || signature == nullptr) return -1;
  RsaPtr key = LoadPublic(public_key_pem);
  EvpPkeyPtr pkey(EVP_PKEY_new());
  if (!pkey) return -1;
  if (EVP_PKEY_set1_RSA(pkey.get(), key.get()) != 1) return -1;
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return -1;
  if (EVP_DigestInit(ctx.get(), EVP_sha256()) != 1) return -1;
  if (EVP_DigestUpdate(ctx.get(), data, count) != 1) return -1;
  // 1 is a match; 0 (no match) and -1 (error) both fail.
  return EVP_VerifyFinal(ctx.get(), signature, signature_length, pkey.get()) == 1 ? 0 : -1;
}

extern "C" VEMO_API int32_t VEMO_CALL Rsa_encrypt(const std::string& public_key_pem, const unsigned char* input,
                                                  int32_t count, unsigned char* output, int32_t* output_length) {
  if (public_key_pem.empty()) return -1;
  RsaPtr key = LoadPublic(public_key_pem);
  if (!key) return -2;
  // A negative length is refused like an over-long one; OpenSSL would take it
  // as a huge copy.
  const int result =
      count < 0 ? -1 : RSA_public_encrypt(count, input, output, key.get(), RSA_PKCS1_PADDING);
  *output_length = result;
  return result == -1 ? -1 : 0;
}

extern "C" VEMO_API int32_t VEMO_CALL Rsa_decrypt(const std::string& private_key_pem, const unsigned char* input,
                                                  unsigned char* output, int32_t* output_length) {
  if (private_key_pem.empty()) return -3;
  RsaPtr key = LoadPrivate(private_key_pem);
  if (!key) return -2;
  const int result = RSA_private_decrypt(RSA_size(key.get()), input, output, key.get(), RSA_PKCS1_PADDING);
  *output_length = result;
  return result == -1 ? -1 : 0;
}

extern "C" VEMO_API int32_t VEMO_CALL Rsa_pri_encrypt(void* key, const unsigned char* input, int32_t count,
                                                      unsigned char* output, int32_t* output_length) {
  if (key == nullptr) return -1;
  RSA* rsa = static_cast<RSA*>(key);
  std::memset(output, 0, static_cast<size_t>(RSA_size(rsa)));
  const int result = count < 0 ? -1 : RSA_private_encrypt(count, input, output, rsa, RSA_PKCS1_PADDING);
  *output_length = result;
  return result == -1 ? -1 : 0;
}

extern "C" VEMO_API int32_t VEMO_CALL Rsa_pub_decrypt(void* key, const unsigned char* input, unsigned char* output,
                                                      int32_t* output_length) {
  if (key == nullptr) return -1;
  RSA* rsa = static_cast<RSA*>(key);
  // Zeros behind the restored data, up to the key size.
  const int size = RSA_size(rsa);
  std::memset(output, 0, static_cast<size_t>(size));
  const int result = RSA_public_decrypt(size, input, output, rsa, RSA_PKCS1_PADDING);
  *output_length = result;
  return result == -1 ? -1 : 0;
}
