// Internal SM2 building blocks, reachable from the tests through the static
// archive but not exported from the shared library.
#ifndef VEMO_SM2_SM2_H
#define VEMO_SM2_SM2_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vemo::sm2 {

constexpr size_t kCoordBytes = 32;                       // a coordinate or a scalar
constexpr size_t kPublicKeyBytes = 1 + 2 * kCoordBytes;  // 0x04 || X || Y
constexpr size_t kPrivateKeyBytes = kCoordBytes;
constexpr size_t kDigestBytes = 32;                                 // SM3
constexpr size_t kCipherOverhead = kPublicKeyBytes + kDigestBytes;  // C1 and C3
constexpr size_t kSignatureBytes = 2 * kCoordBytes;                 // r || s

// Key derivation: out = the first klen bytes of SM3(W || ct1) || SM3(W || ct2)
// ... with W the 65 bytes 0x04 || x2 || y2 and ct_i the 32-bit big-endian
// counter from 1. 0, or kKdfTooLong (nothing written) when klen > 2^30.
enum KdfResult : int {
  kKdfOk = 0,
  kKdfTooLong = 2,
};
constexpr size_t kKdfMaxBytes = size_t{1} << 30;
int Kdf(const unsigned char* w, unsigned char* out, size_t klen);
// Bytes offset .. offset + klen of the same key stream, for offsets that are
// multiples of 32: a long stream taken in pieces. kKdfTooLong when the end
// passes 2^30 or the offset is not a multiple of 32.
int KdfAt(const unsigned char* w, size_t offset, unsigned char* out, size_t klen);

// Encryption and decryption of a message of 1 to 2^30 bytes with a checked
// key, for SM2_encrypt, SM2_decrypt and their C forms: the steps after the
// length and room checks, with their result codes. The key stream and C3
// are computed as the message streams through, in pieces of a few KiB;
// overlapping buffers take a copy of the input first. Outputs are written
// on success only.
//   EncryptMessage: public_key 65 bytes; out holds len + 97 bytes. Codes
//   -14 (not a point), -18 (random), -4 (no memory for an overlap's copy).
//   DecryptMessage: private_key 32 bytes; ciphertext len + 97 bytes; out
//   holds len bytes. Codes -7, -13, -17, -15 (no memory for an overlap's
//   copy).
int32_t EncryptMessage(const unsigned char* public_key, const unsigned char* message, size_t len, unsigned char* out);
int32_t DecryptMessage(const unsigned char* private_key, const unsigned char* ciphertext, size_t len,
                       unsigned char* out);
// The same over the standard's input: the 64 bytes xy = x2 || y2, each
// block hashing x2 || y2 || ct.
int KdfStandard(const unsigned char* xy, unsigned char* out, size_t klen);

// C3 = SM3(x2 || M || y2) from W = 0x04 || x2 || y2.
void HashC3(const unsigned char* w, const unsigned char* m, size_t len, unsigned char* out);

// A scalar drawn uniformly from [1, n - 2] by rejection, from OpenSSL's
// private random generator, and marked secret for the constant-time check.
// False when the generator fails.
bool RandomScalar(unsigned char k[kCoordBytes]);

// Base64 text of secret bytes (a private key), the same text Base64_encode
// gives, computed without table lookups or branches on the data.
std::string Base64Secret(const unsigned char* data, size_t len);

// True when all len bytes are zero (also for len 0). Runs over every byte.
bool AllZero(const unsigned char* p, size_t len);

// out = a xor b over len bytes; out may be a or b itself (not a partial
// overlap).
void XorBytes(unsigned char* out, const unsigned char* a, const unsigned char* b, size_t len);

// User hash Z = SM3(0x00 0x08 || a || b || xG || yG || xA || yA) for the
// 65-byte public key. 0, or -1 for a null argument.
int32_t UserHash(const unsigned char* public_key, unsigned char* z);

// The standard's user hash Z = SM3(ENTL || ID || a || b || xG || yG || xA ||
// yA), ENTL the identity's length in bits as two bytes: id_bytes <= 8191.
void UserHashWithId(const unsigned char* public_key, const unsigned char* id, size_t id_bytes, unsigned char* z);

// Message digest e = SM3(Z || M). 0, or the failure of UserHash.
int32_t MessageDigest(const unsigned char* public_key, const unsigned char* message, size_t length, unsigned char* e);

}  // namespace vemo::sm2

#endif  // VEMO_SM2_SM2_H
