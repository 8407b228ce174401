// Ciphers for the symmetric family.
#ifndef VEMO_SYMMETRIC_INTERNAL_H
#define VEMO_SYMMETRIC_INTERNAL_H

#include <openssl/evp.h>

namespace vemo::symmetric {

// Single DES in ECB and CBC mode, or null when this OpenSSL cannot provide it.
// OpenSSL 3 keeps single DES in its legacy provider; the ciphers come from a
// library context of this library's own, so the application's default
// context is left as it is.
const EVP_CIPHER* DesEcb();
const EVP_CIPHER* DesCbc();

// Which code the four AES-256 members run. kAuto: the library's own
// (aes_ni.h) where this build holds it and the CPU has the AES instructions,
// with their 256-bit forms where the CPU has those; OpenSSL's EVP otherwise.
// kOwnNarrow: the own code without the 256-bit forms. kOpenSsl: OpenSSL's EVP.
// The tests switch between them to run each in one process; the setting is
// process-wide and not exported.
enum class AesCode { kAuto, kOwnNarrow, kOpenSsl };
void SetAesCode(AesCode code);
// The members run the own code now; OwnAesWide: with the 256-bit forms.
bool OwnAesActive();
bool OwnAesWide();

}  // namespace vemo::symmetric

#endif  // VEMO_SYMMETRIC_INTERNAL_H
