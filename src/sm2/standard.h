// SM2 in the forms of GB/T 32918 and GM/T 0009, next to the library's own
// variant (sm2/sm2.h), over the same curve arithmetic:
//
//   encryption: key stream KDF(x2 || y2), C3 = SM3(x2 || M || y2), the
//     ciphertext as C1 || C3 || C2, C1 || C2 || C3 or the DER
//     SEQUENCE { x INTEGER, y INTEGER, hash OCTET STRING, ciphertext OCTET STRING };
//   signatures: Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA) with the
//     caller's identity, the signature as r || s or DER SEQUENCE { r, s };
//   points: uncompressed 04 || X || Y, or compressed 02/03 || X on input.
//
// The results are the codes of the C interface (vemo_encrypt.h), so that
// its functions hand them on as they are.
#ifndef VEMO_SM2_STANDARD_H
#define VEMO_SM2_STANDARD_H

#include <cstddef>
#include <cstdint>

namespace vemo::sm2::standard {

enum Result : int {
  kOk = 0,
  kRoomTooSmall = -1000,
  kBadArgument = -1001,  // VEMO_BAD_ARGUMENT
  kBadPublicKey = -2002,
  kBadPrivateKey = -2003,
  kDerTruncated = -2004,
  kDerMalformed = -2005,
  kDerBadInteger = -2006,
  kBadPoint = -2007,
  kDecryptFailed = -2008,
  kIdTooLong = -2009,
  kSignatureInvalid = -2010,
  kBadLength = -2011,
  kRandomFailed = -2012,
  kBadKeyFile = -2013,
};

constexpr size_t kMaxIdBytes = 8191;  // ENTL holds the length in bits in 16 bits
constexpr char kDefaultId[] = "1234567812345678";
constexpr size_t kDefaultIdBytes = sizeof kDefaultId - 1;

enum class CipherForm { kDer, kC1C3C2, kC1C2C3 };

// ---- Points -----------------------------------------------------------------

// A public point from 04 || X || Y (65 bytes) or 02/03 || X (33 bytes) into
// x || y: kBadPoint for any other length or first byte, a coordinate not
// below p, a point off the curve, or an X with no point on the curve.
Result ReadPoint(const uint8_t* p, size_t n, uint8_t xy[64]);
// y for x with the parity y_odd, when x < p and x^3 - 3x + b is a square.
bool DecompressPoint(const uint8_t x[32], bool y_odd, uint8_t y[32]);

// ---- User hash and digest ---------------------------------------------------

// Z for the 65-byte public key and the identity (at most 8191 bytes, else
// kIdTooLong; id may be null when id_bytes is 0).
Result UserHash(const uint8_t public_key[65], const uint8_t* id, size_t id_bytes, uint8_t z[32]);
// e = SM3(Z || M).
Result MessageDigest(const uint8_t public_key[65], const uint8_t* id, size_t id_bytes, const uint8_t* message,
                     size_t length, uint8_t e[32]);

// ---- Encryption -------------------------------------------------------------

// A ciphertext taken apart; c3 and c2 point into the input.
struct CipherParts {
  uint8_t x[32], y[32];
  const uint8_t* c3;
  const uint8_t* c2;
  size_t length;  // of C2, the message
};

// Reads a ciphertext in the given form: C1 in the raw forms uncompressed
// or compressed, the DER strictly. kBadLength for a raw one too short to
// hold C1, C3 and one message byte, or a message over 2^30 bytes; the DER
// codes; kBadPoint for a C1 that is no point of the curve.
Result ParseCiphertext(CipherForm form, const uint8_t* in, size_t n, CipherParts* parts);
// The exact size of the encoding (C1 uncompressed) for these parts.
size_t CiphertextSize(CipherForm form, const uint8_t x[32], const uint8_t y[32], size_t length);
// The largest size any ciphertext of `length` message bytes takes.
size_t MaxCiphertextSize(CipherForm form, size_t length);
// Writes the encoding of CiphertextSize bytes to out.
void WriteCiphertext(CipherForm form, const uint8_t x[32], const uint8_t y[32], const uint8_t c3[32], const uint8_t* c2,
                     size_t length, uint8_t* out);

// Encrypts `length` (1 to 2^30) bytes for the valid point (px, py): C1 to
// (x1, y1), C3, C2 (length bytes; may not overlap the message). k is drawn
// at random unless fixed_k is given (known-answer tests), in which case a k
// that gives an all-zero key stream is refused with kBadArgument.
Result EncryptParts(const uint8_t pxy[64], const uint8_t* message, size_t length, const uint8_t* fixed_k,
                    uint8_t x1[32], uint8_t y1[32], uint8_t c3[32], uint8_t* c2);
// Decrypts to out (parts.length bytes), written only on success; the
// private key d is read as 32 bytes mod n. kDecryptFailed for a wrong C3 or
// an all-zero key stream, kBadPrivateKey for d = 0 mod n.
Result DecryptParts(const uint8_t d[32], const CipherParts& parts, uint8_t* out);

// ---- Signatures -------------------------------------------------------------

// r || s for the digest e under the private key d (1 <= d <= n - 2, else
// kBadPrivateKey). k at random unless fixed_k is given (one attempt, which
// kBadArgument ends when it gives r = 0, r + k = n or s = 0).
Result SignDigest(const uint8_t d[32], const uint8_t e[32], const uint8_t* fixed_k, uint8_t rs[64]);
// kOk when r || s is valid for e and the public key; kSignatureInvalid when
// it is not (r or s out of range included); kBadPublicKey for a key that is
// no point of the curve.
Result VerifyDigest(const uint8_t public_key[65], const uint8_t e[32], const uint8_t rs[64]);

// The DER SEQUENCE { r INTEGER, s INTEGER }: the size for r || s, written
// to out; and read strictly (values of at most 32 bytes) to r || s.
size_t SignatureDerSize(const uint8_t rs[64]);
void WriteSignatureDer(const uint8_t rs[64], uint8_t* out);
Result ReadSignatureDer(const uint8_t* in, size_t n, uint8_t rs[64]);

// The code of a DER reader refusal.
Result FromDer(int status);

// The sentence for one of the codes above from -2002 down (the same for
// every function that returns it); null for any other code.
const char* ResultText(int code);

}  // namespace vemo::sm2::standard

#endif  // VEMO_SM2_STANDARD_H
