// Ciphers for the symmetric family.
#ifndef VEMO_SYMMETRIC_INTERNAL_H
#define VEMO_SYMMETRIC_INTERNAL_H

#include <openssl/evp.h>

#include <cstdint>

namespace vemo::symmetric {

// Single DES in ECB and CBC mode, or null when this OpenSSL cannot provide it.
// OpenSSL 3 keeps single DES in its legacy provider; the ciphers come from a
// library context of this library's own, so the application's default
// context is left as it is.
const EVP_CIPHER* DesEcb();
const EVP_CIPHER* DesCbc();

// Single DES in ECB mode, decrypting: the work of Des_decrypt, with its
// results, for the library's own callers.
int32_t DesEcbDecrypt(const unsigned char* key, const unsigned char* input, int32_t count, unsigned char* output,
                      int32_t* output_length);

// The four AES-256 members run the library's own code (aes_ni.h) where this
// build holds it and the CPU has the AES instructions (frame/cpu.h), with
// their 256-bit forms where the CPU has VAES and AVX2; OpenSSL's EVP
// otherwise. The tests hide those features to run each in one process.
// Whether the members run the own code now; OwnAesWide: with the 256-bit
// forms.
bool OwnAesActive();
bool OwnAesWide();

}  // namespace vemo::symmetric

#endif  // VEMO_SYMMETRIC_INTERNAL_H
