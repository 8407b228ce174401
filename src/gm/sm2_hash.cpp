// The SM3 computations that SM2 shares: the key derivation of encryption, C3,
// and the user hash Z and message digest e of signatures.
#include <openssl/crypto.h>

#include <cstring>

#include "gm/internal.h"
#include "gm/sm3.h"

namespace vemo::sm2 {

static_assert(kDigestBytes == sm3::kDigestBytes, "SM2 digests are SM3 digests");

// ---- Key derivation -----------------------------------------------------------

int Kdf(const unsigned char* w, unsigned char* out, size_t klen) {
  if (klen > kKdfMaxBytes) return kKdfTooLong;
  // Every block hashes W || ct (69 bytes). The first 64 bytes of W fill one
  // SM3 block, so they are hashed once and the hasher's state is copied for
  // each counter, which halves the compressions.
  constexpr size_t kHead = kPublicKeyBytes - 1;
  static_assert(kHead == sm3::kBlockBytes, "W's head is one SM3 block");
  sm3::Hasher prefix;
  prefix.Update(w, kHead);
  // klen <= 2^30 keeps the counter at or below 2^25: it never wraps.
  uint32_t counter = 1;
  for (size_t remaining = klen; remaining > 0; ++counter) {
    const unsigned char tail[5] = {w[kHead], static_cast<unsigned char>(counter >> 24),
                                   static_cast<unsigned char>(counter >> 16), static_cast<unsigned char>(counter >> 8),
                                   static_cast<unsigned char>(counter)};
    sm3::Hasher block_hash = prefix;
    block_hash.Update(tail, sizeof tail);
    if (remaining < kDigestBytes) {
      // The last, partial block passes through a local block that is wiped.
      unsigned char block[kDigestBytes];
      block_hash.Final(block);
      std::memcpy(out, block, remaining);
      OPENSSL_cleanse(block, sizeof block);
      return kKdfOk;
    }
    block_hash.Final(out);
    out += kDigestBytes;
    remaining -= kDigestBytes;
  }
  return kKdfOk;
}

void HashC3(const unsigned char* w, const unsigned char* m, size_t len, unsigned char* out) {
  sm3::Hasher h;
  h.Update(w + 1, kCoordBytes);
  h.Update(m, len);
  h.Update(w + 1 + kCoordBytes, kCoordBytes);
  h.Final(out);
}

bool AllZero(const unsigned char* p, size_t len) {
  unsigned char acc = 0;
  for (size_t i = 0; i < len; ++i) acc |= p[i];
  return acc == 0;
}

// ---- User hash Z and message digest e ----------------------------------------

namespace {

// The published parameters of the SM2 recommended curve that Z hashes,
// big-endian.
constexpr unsigned char kZPrefix[2] = {0x00, 0x08};
constexpr unsigned char kCurveA[kCoordBytes] = {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
                                                0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC};
constexpr unsigned char kCurveB[kCoordBytes] = {0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E,
                                                0x4B, 0xCF, 0x65, 0x09, 0xA7, 0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB,
                                                0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93};
constexpr unsigned char kCurveXG[kCoordBytes] = {0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04,
                                                 0x46, 0x6A, 0x39, 0xC9, 0x94, 0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66,
                                                 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7};
constexpr unsigned char kCurveYG[kCoordBytes] = {0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE,
                                                 0xE3, 0x6B, 0x69, 0x21, 0x53, 0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A,
                                                 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0};

constexpr int32_t kHashNoArgument = -1;

// The first two SM3 blocks of Z's input are the same for every key:
// 0x00 0x08 || a || b || xG and the first 30 bytes of yG. Their state is
// computed at compile time.
constexpr size_t kZFixedBytes = 2 * sm3::kBlockBytes;
struct ZFixed {
  unsigned char bytes[kZFixedBytes] = {};
  constexpr ZFixed() {
    size_t at = 0;
    for (unsigned char c : kZPrefix) bytes[at++] = c;
    for (const unsigned char* word : {kCurveA, kCurveB, kCurveXG, kCurveYG}) {
      for (size_t i = 0; i < kCoordBytes && at < kZFixedBytes; ++i) bytes[at++] = word[i];
    }
  }
};
constexpr ZFixed kZFixed;
constexpr sm3::State kZMidstate =
    sm3::CompressPlain(sm3::CompressPlain(sm3::kIv, kZFixed.bytes), kZFixed.bytes + sm3::kBlockBytes);
constexpr size_t kYGTail = sizeof kZPrefix + 4 * kCoordBytes - kZFixedBytes;  // bytes of yG after the two blocks
static_assert(kYGTail == 2, "Z's fixed part ends two bytes before the end of yG");

}  // namespace

int32_t UserHash(const unsigned char* public_key, unsigned char* z) {
  if (public_key == nullptr || z == nullptr) return kHashNoArgument;
  sm3::Hasher h(kZMidstate, kZFixedBytes);
  h.Update(kCurveYG + kCoordBytes - kYGTail, kYGTail);
  h.Update(public_key + 1, 2 * kCoordBytes);  // xA || yA
  h.Final(z);
  return 0;
}

int32_t MessageDigest(const unsigned char* public_key, const unsigned char* message, size_t length, unsigned char* e) {
  unsigned char z[kDigestBytes];
  if (const int32_t rc = UserHash(public_key, z); rc != 0) return rc;
  sm3::Hasher h;
  h.Update(z, sizeof z);
  h.Update(message, length);
  h.Final(e);
  return 0;
}

}  // namespace vemo::sm2
