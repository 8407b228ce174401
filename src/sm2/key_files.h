// SM2 key files: public keys as SubjectPublicKeyInfo (id-ecPublicKey with
// the SM2 curve 1.2.156.10197.1.301), private keys as PKCS#8 PrivateKeyInfo
// or SEC 1 ECPrivateKey, each in DER or PEM; and the reader of every form a
// key comes in (those files, raw hex, the library's key text).
#ifndef VEMO_SM2_KEY_FILES_H
#define VEMO_SM2_KEY_FILES_H

#include <cstddef>
#include <cstdint>

#include "sm2/standard.h"

namespace vemo::sm2::keys {

using namespace vemo::sm2::standard;  // the result codes

struct Key {
  bool is_private = false;
  uint8_t d[32] = {};    // the scalar, for a private key
  uint8_t pub[65] = {};  // 04 || X || Y, for either kind (derived from d)
};

// Reads a key in any of these forms, detected from the text:
//   PEM "PUBLIC KEY", "PRIVATE KEY", "EC PRIVATE KEY" (or "SM2 PRIVATE KEY");
//   DER SubjectPublicKeyInfo, PKCS#8 or SEC 1;
//   hex of 32 bytes (d), 65 (04 || X || Y), 64 (X || Y) or 33 (02/03 || X);
//   the library's key text, the Base64 of 65 bytes or of 32 bytes.
// Compressed points are read. kBadKeyFile for a form not known here (an
// encrypted PKCS#8 included), the DER codes for a malformed structure,
// kBadPublicKey for a point not on the curve, kBadPrivateKey for d outside
// [1, n - 2]. The secret bytes pass through wiped storage only.
Result ReadKey(const uint8_t* in, size_t n, Key* key);

enum class FileKind { kSpki, kPkcs8, kSec1 };

// The size of the file of this kind, DER or PEM (64-character lines, a line
// end after each).
size_t KeyFileSize(FileKind kind, bool pem);
// Writes it; d is needed for the private kinds, pub always.
void WriteKeyFile(FileKind kind, bool pem, const Key& key, uint8_t* out);

// The library's key text: the Base64 of n bytes (the 65-byte point or the
// 32-byte scalar) with "=" padding and no line break, (n + 2) / 3 * 4
// characters, computed without a table lookup or branch on the bytes.
void WriteKeyText(const uint8_t* p, size_t n, uint8_t* out);

}  // namespace vemo::sm2::keys

#endif  // VEMO_SM2_KEY_FILES_H
