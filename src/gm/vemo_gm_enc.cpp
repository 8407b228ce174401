// SM2 on the recommended 256-bit curve: key pairs, public-key encryption and
// signatures. OpenSSL supplies the field and point arithmetic, SM3 and the
// random numbers; this file holds the protocol steps, the byte layouts and the
// result codes.
//
// Every call builds its own big-number context, curve group, points and digest
// contexts and releases them on every path; nothing is kept between calls.
// Every secret (d, k, the shared point, the key stream, decrypted scratch) is
// wiped before its memory goes: the big-number context clears each number it
// handed out when it is freed, points holding shared secrets are clear-freed,
// and byte buffers are cleansed.
#include <vemo_encrypt.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <array>
#include <cstring>
#include <utility>

#include "frame/ossl_ptr.h"
#include "gm/internal.h"

namespace vemo::sm2 {

// ---- SM3 method -------------------------------------------------------------

Sm3Method::Sm3Method() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  fetched_ = EVP_MD_fetch(nullptr, "SM3", nullptr);
  md_ = fetched_;
#else
  md_ = EVP_sm3();
#endif
}

Sm3Method::~Sm3Method() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  EVP_MD_free(fetched_);
#endif
}

// ---- Key derivation -----------------------------------------------------------

int Kdf(const unsigned char* w, const EVP_MD* md, unsigned char* out, size_t klen) {
  if (klen > kKdfMaxBytes) return kKdfTooLong;
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return kKdfNoContext;
  const int md_size = md != nullptr ? EVP_MD_size(md) : 0;
  if (md_size <= 0 || md_size > EVP_MAX_MD_SIZE) return kKdfDigestFailed;
  const size_t v = static_cast<size_t>(md_size);
  // klen <= 2^30 keeps the counter at or below 2^25: it never wraps.
  uint32_t counter = 1;
  for (size_t remaining = klen; remaining > 0; ++counter) {
    const unsigned char ct[4] = {static_cast<unsigned char>(counter >> 24), static_cast<unsigned char>(counter >> 16),
                                 static_cast<unsigned char>(counter >> 8), static_cast<unsigned char>(counter)};
    if (!EVP_DigestInit_ex(ctx.get(), md, nullptr)) return kKdfDigestFailed;
    if (!EVP_DigestUpdate(ctx.get(), w, kPublicKeyBytes)) return kKdfDigestFailed;
    if (!EVP_DigestUpdate(ctx.get(), ct, sizeof ct)) return kKdfDigestFailed;
    if (remaining < v) {
      // The last, partial block passes through a local block that is wiped.
      Wiped<std::array<unsigned char, EVP_MAX_MD_SIZE>> block;
      if (!EVP_DigestFinal_ex(ctx.get(), block.get().data(), nullptr)) return kKdfDigestFailed;
      std::memcpy(out, block.get().data(), remaining);
      return kKdfOk;
    }
    if (!EVP_DigestFinal_ex(ctx.get(), out, nullptr)) return kKdfDigestFailed;
    out += v;
    remaining -= v;
  }
  return kKdfOk;
}

bool AllZero(const unsigned char* p, size_t len) {
  unsigned char acc = 0;
  for (size_t i = 0; i < len; ++i) acc |= p[i];
  return acc == 0;
}

// ---- User hash Z and message digest e ----------------------------------------

namespace {

// The published parameters of the SM2 recommended curve that Z hashes,
// big-endian. They are the library's only copy of curve constants; the
// arithmetic takes the curve from OpenSSL.
constexpr unsigned char kZPrefix[2] = {0x00, 0x08};
constexpr unsigned char kCurveA[kCoordBytes] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC};
constexpr unsigned char kCurveB[kCoordBytes] = {
    0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
    0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93};
constexpr unsigned char kCurveXG[kCoordBytes] = {
    0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
    0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7};
constexpr unsigned char kCurveYG[kCoordBytes] = {
    0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
    0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0};

constexpr int32_t kHashNoArgument = -1;
constexpr int32_t kHashNoContext = -3;
constexpr int32_t kHashFailed = -4;

}  // namespace

int32_t UserHash(const unsigned char* public_key, unsigned char* z) {
  if (public_key == nullptr || z == nullptr) return kHashNoArgument;
  const Sm3Method sm3;
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return kHashNoContext;
  EVP_MD_CTX* c = ctx.get();
  if (sm3.get() == nullptr || !EVP_DigestInit_ex(c, sm3.get(), nullptr)) return kHashFailed;
  if (!EVP_DigestUpdate(c, kZPrefix, sizeof kZPrefix)) return kHashFailed;
  if (!EVP_DigestUpdate(c, kCurveA, kCoordBytes)) return kHashFailed;
  if (!EVP_DigestUpdate(c, kCurveB, kCoordBytes)) return kHashFailed;
  if (!EVP_DigestUpdate(c, kCurveXG, kCoordBytes)) return kHashFailed;
  if (!EVP_DigestUpdate(c, kCurveYG, kCoordBytes)) return kHashFailed;
  if (!EVP_DigestUpdate(c, public_key + 1, kCoordBytes)) return kHashFailed;                // xA
  if (!EVP_DigestUpdate(c, public_key + 1 + kCoordBytes, kCoordBytes)) return kHashFailed;  // yA
  if (!EVP_DigestFinal_ex(c, z, nullptr)) return kHashFailed;
  return 0;
}

int32_t MessageDigest(const unsigned char* public_key, const unsigned char* message, size_t length,
                      unsigned char* e) {
  unsigned char z[kDigestBytes];
  if (const int32_t rc = UserHash(public_key, z); rc != 0) return rc;
  const Sm3Method sm3;
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return kHashNoContext;
  if (sm3.get() == nullptr || !EVP_DigestInit_ex(ctx.get(), sm3.get(), nullptr)) return kHashFailed;
  if (!EVP_DigestUpdate(ctx.get(), z, sizeof z)) return kHashFailed;
  if (!EVP_DigestUpdate(ctx.get(), message, length)) return kHashFailed;
  if (!EVP_DigestFinal_ex(ctx.get(), e, nullptr)) return kHashFailed;
  return 0;
}

}  // namespace vemo::sm2

namespace {

using namespace vemo;
using namespace vemo::sm2;

EC_GROUP* NewSm2Group() { return EC_GROUP_new_by_curve_name(NID_sm2); }

// A coordinate or scalar as exactly 32 big-endian bytes.
bool Put32(const BIGNUM* v, unsigned char* out) {
  return BN_bn2binpad(v, out, static_cast<int>(kCoordBytes)) == static_cast<int>(kCoordBytes);
}

}  // namespace

// ---- SM2_gen_keypair ------------------------------------------------------------
//
//  1. Create a secure big-number context.                            -1
//  2. Take d, x, y and the bound n - 1 from it.                       -2
//  3. Create the group (-3), take its order n and n - 1 (-4), create
//     the point P (-5).
//  4. Draw d uniformly from [1, n - 2]: BN_priv_rand_range over
//     [0, n - 2], a zero draw drawn again.                            -6
//     (d = n - 1 is left out: 1 + d has no inverse mod n, so such a
//     key could never sign.)
//  5. P = d*G.                                                        -7
//  6. Affine coordinates (x, y) of P.                                 -8
//  7. d, x and y as 32 bytes each.                               -9..-11
//  8. Public key 0x04 || x || y; both keys as Base64 text moved into
//     the outputs, which are untouched on any failure.
namespace keygen {
enum : int32_t {
  kOk = 0,
  kNoBnContext = -1,
  kNoNumbers = -2,
  kNoGroup = -3,
  kNoOrder = -4,
  kNoPoint = -5,
  kRandomFailed = -6,
  kMulFailed = -7,
  kNoAffine = -8,
  kDBytes = -9,
  kXBytes = -10,
  kYBytes = -11,
};
}  // namespace keygen

extern "C" VEMO_API int32_t VEMO_CALL SM2_gen_keypair(std::string& public_key_text, std::string& private_key_text) {
  using namespace keygen;
  Wiped<std::array<unsigned char, kPrivateKeyBytes>> d_bytes;
  std::array<unsigned char, kPublicKeyBytes> pub{};

  BnCtxFrame bn(BN_CTX_secure_new());
  if (!bn) return kNoBnContext;
  BIGNUM* d = BN_CTX_get(bn.get());
  BIGNUM* x = BN_CTX_get(bn.get());
  BIGNUM* y = BN_CTX_get(bn.get());
  BIGNUM* d_bound = BN_CTX_get(bn.get());
  if (d_bound == nullptr) return kNoNumbers;  // a failed request fails all later ones

  EcGroupPtr group(NewSm2Group());
  if (!group) return kNoGroup;
  const BIGNUM* n = EC_GROUP_get0_order(group.get());
  if (n == nullptr || BN_is_zero(n) || !BN_sub(d_bound, n, BN_value_one())) return kNoOrder;
  EcPointPtr p(EC_POINT_new(group.get()));
  if (!p) return kNoPoint;

  do {
    if (!BN_priv_rand_range(d, d_bound)) return kRandomFailed;
  } while (BN_is_zero(d));
  BN_set_flags(d, BN_FLG_CONSTTIME);

  if (!EC_POINT_mul(group.get(), p.get(), d, nullptr, nullptr, bn.get())) return kMulFailed;
  if (!EC_POINT_get_affine_coordinates(group.get(), p.get(), x, y, bn.get())) return kNoAffine;
  if (!Put32(d, d_bytes.get().data())) return kDBytes;
  pub[0] = 0x04;
  if (!Put32(x, &pub[1])) return kXBytes;
  if (!Put32(y, &pub[1 + kCoordBytes])) return kYBytes;

  std::string pub_text = Base64_encode(pub.data(), static_cast<uint32_t>(pub.size()));
  std::string pri_text = Base64_encode(d_bytes.get().data(), static_cast<uint32_t>(kPrivateKeyBytes));
  public_key_text = std::move(pub_text);
  private_key_text = std::move(pri_text);
  return kOk;
}
