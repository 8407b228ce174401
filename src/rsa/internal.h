// What the RSA exports and their C forms share.
#ifndef VEMO_RSA_INTERNAL_H
#define VEMO_RSA_INTERNAL_H

#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstddef>

namespace vemo::rsa {

// The loaders behind Rsa_get_pub_key and Rsa_get_pri_key, over the text
// text[0..length) (which holds no zero byte); null when it holds no key of
// their kind. The key is the caller's.
RSA* LoadPublicKey(const char* text, std::size_t length);
RSA* LoadPrivateKey(const char* text, std::size_t length);

// Whether signature is a PKCS#1 v1.5 signature by key (public part) of the
// SHA-256 digest of data[0..count): the check behind Rsa_verify.
bool VerifySha256(RSA* key, const unsigned char* signature, std::size_t signature_length, const unsigned char* data,
                  std::size_t count);

// SHA-256 of data[0..count); false on an OpenSSL failure.
bool Sha256(const unsigned char* data, std::size_t count, unsigned char digest[SHA256_DIGEST_LENGTH]);

// The PKCS#1 v1.5 decryption padding mode that reports a bad padding on the
// OpenSSL that runs.
int DecryptPadding();

}  // namespace vemo::rsa

#endif  // VEMO_RSA_INTERNAL_H
