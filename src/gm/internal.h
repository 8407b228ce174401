// Internal SM2 building blocks, reachable from the tests through the static
// archive but not exported from the shared library.
#ifndef VEMO_GM_INTERNAL_H
#define VEMO_GM_INTERNAL_H

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vemo::sm2 {

constexpr size_t kCoordBytes = 32;                    // a coordinate or a scalar
constexpr size_t kPublicKeyBytes = 1 + 2 * kCoordBytes;  // 0x04 || X || Y
constexpr size_t kPrivateKeyBytes = kCoordBytes;
constexpr size_t kDigestBytes = 32;                   // SM3
constexpr size_t kCipherOverhead = kPublicKeyBytes + kDigestBytes;  // C1 and C3
constexpr size_t kSignatureBytes = 2 * kCoordBytes;   // r || s

// The SM3 method for the duration of one call. On OpenSSL 3 it is fetched
// explicitly, so that re-initialising a digest context (once per key-stream
// block) does not look the algorithm up again each time.
class Sm3Method {
 public:
  Sm3Method();
  ~Sm3Method();
  Sm3Method(const Sm3Method&) = delete;
  Sm3Method& operator=(const Sm3Method&) = delete;
  const EVP_MD* get() const noexcept { return md_; }

 private:
  const EVP_MD* md_ = nullptr;
  EVP_MD* fetched_ = nullptr;
};

// Key derivation: out = the first klen bytes of H(W || ct1) || H(W || ct2) ...
// with W the 65 bytes 0x04 || x2 || y2 and ct_i the 32-bit big-endian counter
// from 1.
enum KdfResult : int {
  kKdfOk = 0,
  kKdfDigestFailed = 1,
  kKdfTooLong = 2,  // klen > 2^30
  kKdfNoContext = 3,
};
constexpr size_t kKdfMaxBytes = size_t{1} << 30;
int Kdf(const unsigned char* w, const EVP_MD* md, unsigned char* out, size_t klen);

// True when all len bytes are zero (also for len 0). Runs over every byte.
bool AllZero(const unsigned char* p, size_t len);

// User hash Z = SM3(0x00 0x08 || a || b || xG || yG || xA || yA) for the
// 65-byte public key. 0, or -1 (null argument), -3 (no digest context), -4
// (a digest step failed).
int32_t UserHash(const unsigned char* public_key, unsigned char* z);

// Message digest e = SM3(Z || M). 0, the failure of UserHash, -3 or -4.
int32_t MessageDigest(const unsigned char* public_key, const unsigned char* message, size_t length,
                      unsigned char* e);

}  // namespace vemo::sm2

#endif  // VEMO_GM_INTERNAL_H
