// RSA signatures (SHA-256, PKCS#1 v1.5), PKCS#1 v1.5 encryption and the raw
// key-handle operations. Keys given as PEM text are loaded through the
// library's own loaders on every call and released before returning.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <vemo_encrypt.h>

#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>

#include "frame/ossl_ptr.h"
#include "frame/wipe.h"
#include "rsa/internal.h"

namespace {

using vemo::RsaPtr;

// The text up to its first zero byte, as Rsa_get_pri_key and Rsa_get_pub_key
// read it.
RsaPtr LoadPrivate(const std::string& pem) {
  return RsaPtr(vemo::rsa::LoadPrivateKey(pem.c_str(), std::strlen(pem.c_str())));
}
RsaPtr LoadPublic(const std::string& pem) {
  return RsaPtr(vemo::rsa::LoadPublicKey(pem.c_str(), std::strlen(pem.c_str())));
}

// PKCS#1 v1.5 decryption that reports a padding failure. From OpenSSL 3.2 on,
// RSA_PKCS1_PADDING answers a bad padding with "implicit rejection": success
// and a random-looking plaintext derived from the key and the ciphertext.
// Rsa_decrypt's callers rely on -1 for a wrong key or a damaged ciphertext, so
// on those versions the mode that keeps the explicit check is asked for. 3.0
// and 3.1 refuse that mode's number, and what counts is the libcrypto that
// runs, not the headers the library was built with: the running version is
// asked once.
constexpr int kPkcs1NoImplicitRejectPadding = 8;
#if defined(RSA_PKCS1_NO_IMPLICIT_REJECT_PADDING)
static_assert(RSA_PKCS1_NO_IMPLICIT_REJECT_PADDING == kPkcs1NoImplicitRejectPadding, "OpenSSL's padding number");
#endif
constexpr unsigned long kFirstImplicitRejectVersion = 0x30200000UL;

}  // namespace

namespace vemo::rsa {

int DecryptPadding() {
  static const int padding =
      OpenSSL_version_num() >= kFirstImplicitRejectVersion ? kPkcs1NoImplicitRejectPadding : RSA_PKCS1_PADDING;
  return padding;
}

// SHA-256 through the digest's own interface, which needs no provider look-up.
bool Sha256(const unsigned char* data, std::size_t count, unsigned char digest[SHA256_DIGEST_LENGTH]) {
  SHA256_CTX ctx;
  return SHA256_Init(&ctx) == 1 && SHA256_Update(&ctx, data, count) == 1 && SHA256_Final(digest, &ctx) == 1;
}

bool VerifySha256(RSA* key, const unsigned char* signature, std::size_t signature_length, const unsigned char* data,
                  std::size_t count) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (!Sha256(data, count, digest)) return false;
  // 1 is a match: a signature of k bytes whose PKCS#1 v1.5 block holds
  // exactly the SHA-256 DigestInfo of the data.
  return RSA_verify(NID_sha256, digest, sizeof digest, signature, static_cast<unsigned int>(signature_length), key) ==
         1;
}

}  // namespace vemo::rsa

using vemo::rsa::DecryptPadding;
using vemo::rsa::Sha256;

// Signatures are RSASSA-PKCS1-v1_5 with SHA-256 through OpenSSL's RSA_sign and
// RSA_verify on the loaded key, which compute and check exactly what
// EVP_SignFinal and EVP_VerifyFinal do with an RSA key (on OpenSSL 3 those
// end in the same functions). The EVP route on OpenSSL 3 fetches the digest,
// the key manager and the signature implementation from the provider store
// and copies the key into a provider object on every call; those shared
// look-ups and reference counts stop the operations from scaling with
// threads, and cost about a fifth of a verification.
extern "C" VEMO_API int32_t VEMO_CALL Rsa_sign(const std::string& private_key_pem, const unsigned char* data,
                                               uint32_t count, unsigned char* signature, uint32_t* signature_length) {
  if (private_key_pem.empty() || data == nullptr || signature == nullptr) return -1;
  RsaPtr key = LoadPrivate(private_key_pem);
  if (!key) return -1;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (!Sha256(data, count, digest)) return -1;
  unsigned int length = 0;
  if (RSA_sign(NID_sha256, digest, sizeof digest, signature, &length, key.get()) != 1) return -1;
  *signature_length = length;
  return 0;
}

extern "C" VEMO_API int32_t VEMO_CALL Rsa_verify(const std::string& public_key_pem, const unsigned char* signature,
                                                 uint32_t signature_length, const unsigned char* data, uint32_t count) {
  if (public_key_pem.empty() || data == nullptr || signature == nullptr) return -1;
  RsaPtr key = LoadPublic(public_key_pem);
  if (!key) return -1;
  return vemo::rsa::VerifySha256(key.get(), signature, signature_length, data, count) ? 0 : -1;
}

extern "C" VEMO_API int32_t VEMO_CALL Rsa_encrypt(const std::string& public_key_pem, const unsigned char* input,
                                                  int32_t count, unsigned char* output, int32_t* output_length) {
  if (public_key_pem.empty()) return -1;
  RsaPtr key = LoadPublic(public_key_pem);
  if (!key) return -2;
  // A negative length is refused like an over-long one; OpenSSL would take it
  // as a huge copy.
  const int result = count < 0 ? -1 : RSA_public_encrypt(count, input, output, key.get(), RSA_PKCS1_PADDING);
  *output_length = result;
  return result == -1 ? -1 : 0;
}

extern "C" VEMO_API int32_t VEMO_CALL Rsa_decrypt(const std::string& private_key_pem, const unsigned char* input,
                                                  unsigned char* output, int32_t* output_length) {
  if (private_key_pem.empty()) return -3;
  RsaPtr key = LoadPrivate(private_key_pem);
  if (!key) return -2;
  // Decrypted into wiped scratch and copied out only on success, so that a
  // failure leaves the caller's buffer as it was on every OpenSSL version.
  const int size = RSA_size(key.get());
  vemo::ScratchBytes plain(static_cast<size_t>(size));
  if (!plain) return -1;
  const int result = RSA_private_decrypt(size, input, plain.data(), key.get(), DecryptPadding());
  if (result > 0) std::memcpy(output, plain.data(), static_cast<size_t>(result));
  *output_length = result < 0 ? -1 : result;
  return result < 0 ? -1 : 0;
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
