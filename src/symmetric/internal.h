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

}  // namespace vemo::symmetric

#endif  // VEMO_SYMMETRIC_INTERNAL_H
