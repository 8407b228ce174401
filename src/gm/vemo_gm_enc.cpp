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

namespace {

using namespace vemo;
using namespace vemo::sm2;

EC_GROUP* NewSm2Group() { return EC_GROUP_new_by_curve_name(NID_sm2); }

// A coordinate or scalar as exactly 32 big-endian bytes.
bool Put32(const BIGNUM* v, unsigned char* out) {
  return BN_bn2binpad(v, out, static_cast<int>(kCoordBytes)) == static_cast<int>(kCoordBytes);
}

BIGNUM* Get32(const unsigned char* in, BIGNUM* v) { return BN_bin2bn(in, static_cast<int>(kCoordBytes), v); }

// h*P for the cofactor h. The SM2 curve has h = 1, where h*P is P itself and
// the multiplication is skipped; the caller still tests the result for
// infinity.
bool CofactorMul(const EC_GROUP* group, const BIGNUM* h, const EC_POINT* p, EC_POINT* out, BN_CTX* ctx) {
  if (BN_is_one(h)) return EC_POINT_copy(out, p) == 1;
  return EC_POINT_mul(group, out, nullptr, p, h, ctx) == 1;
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

// ---- SM2_encrypt ----------------------------------------------------------------
//
// Ciphertext C1 || C2 || C3: C1 = 0x04 || x1 || y1 = k*G, C2 = M xor t with
// t = KDF(0x04 || x2 || y2, n) for (x2, y2) = k*PB, C3 = SM3(x2 || M || y2).
//
//  1. Room for n + 97 bytes (32-bit unsigned arithmetic).             -3
//  2. The key string holds 65 bytes; otherwise refused as a key that
//     is not a point.                                                 -14
//  3. Key-stream and C2 scratch of n bytes (also n <= 0).             -4
//  4. Big-number context (-5); k, x1, y1, X, Y, x2, y2 (-6).
//  5. Group (-7); points PB, C1, S, kPB (-8); digest context (-9).
//  6. X, Y from key bytes 1-32 and 33-64 (byte 0 is not examined).   -10
//  7. Order (-11), cofactor h (-12), generator (-13).
//  8. PB = (X, Y); refused when not on the curve.                     -14
//  9. S = h*PB (-15); S at infinity (-16).
// 10. SM3 with a 32-byte digest.                                      -17
// 11. Until the key stream is not all zero: draw k in [1, n-1] (-18);
//     C1 = k*G and kPB = k*PB (-19); (x2, y2) (-20) as 32 bytes (-21);
//     t = KDF (-22).
// 12. (x1, y1) of C1 (-23) as 32 bytes (-24).
// 13. C3 (-25); C2 = M xor t; write C1 || C2 || C3 and n + 97.
namespace enc {
enum : int32_t {
  kOk = 0,
  kNoRoom = -3,
  kNoScratch = -4,
  kNoBnContext = -5,
  kNoNumbers = -6,
  kNoGroup = -7,
  kNoPoint = -8,
  kNoDigestContext = -9,
  kKeyBytes = -10,
  kNoOrder = -11,
  kNoCofactor = -12,
  kNoGenerator = -13,
  kBadPublicKey = -14,
  kCofactorMulFailed = -15,
  kKeyAtInfinity = -16,
  kNoSm3 = -17,
  kRandomFailed = -18,
  kMulFailed = -19,
  kNoSharedAffine = -20,
  kSharedBytes = -21,
  kKdfFailed = -22,
  kNoC1Affine = -23,
  kC1Bytes = -24,
  kC3Failed = -25,
};
}  // namespace enc

extern "C" VEMO_API int32_t VEMO_CALL SM2_encrypt(const std::string& public_key, const unsigned char* message,
                                                  int32_t count, unsigned char* output, uint32_t* output_length) {
  using namespace enc;
  if (*output_length < static_cast<uint32_t>(count) + static_cast<uint32_t>(kCipherOverhead)) return kNoRoom;
  if (public_key.size() < kPublicKeyBytes) return kBadPublicKey;
  const auto* key = reinterpret_cast<const unsigned char*>(public_key.data());
  if (count <= 0) return kNoScratch;
  const size_t len = static_cast<size_t>(count);
  ScratchBytes t(len), c2(len);
  if (!t || !c2) return kNoScratch;

  BnCtxFrame bn(BN_CTX_new());
  if (!bn) return kNoBnContext;
  BN_CTX* ctx = bn.get();
  BIGNUM* k = BN_CTX_get(ctx);
  BIGNUM* x1 = BN_CTX_get(ctx);
  BIGNUM* y1 = BN_CTX_get(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  BIGNUM* x2 = BN_CTX_get(ctx);
  BIGNUM* y2 = BN_CTX_get(ctx);
  if (y2 == nullptr) return kNoNumbers;

  EcGroupPtr group_owner(NewSm2Group());
  if (!group_owner) return kNoGroup;
  const EC_GROUP* group = group_owner.get();
  EcPointPtr pb(EC_POINT_new(group)), c1(EC_POINT_new(group)), s(EC_POINT_new(group));
  SecretEcPointPtr kpb(EC_POINT_new(group));
  if (!pb || !c1 || !s || !kpb) return kNoPoint;

  if (!Get32(key + 1, x) || !Get32(key + 1 + kCoordBytes, y)) return kKeyBytes;
  const BIGNUM* n = EC_GROUP_get0_order(group);
  if (n == nullptr || BN_is_zero(n)) return kNoOrder;
  const BIGNUM* h = EC_GROUP_get0_cofactor(group);
  if (h == nullptr || BN_is_zero(h)) return kNoCofactor;
  if (EC_GROUP_get0_generator(group) == nullptr) return kNoGenerator;

  // OpenSSL refuses a point that is not on the curve here.
  if (!EC_POINT_set_affine_coordinates(group, pb.get(), x, y, ctx)) return kBadPublicKey;
  if (!CofactorMul(group, h, pb.get(), s.get(), ctx)) return kCofactorMulFailed;
  if (EC_POINT_is_at_infinity(group, s.get())) return kKeyAtInfinity;

  Wiped<std::array<unsigned char, kPublicKeyBytes>> w;  // 0x04 || x2 || y2
  unsigned char* wp = w.get().data();
  wp[0] = 0x04;
  for (;;) {
    if (!BN_priv_rand_range(k, n)) return kRandomFailed;
    if (BN_is_zero(k)) continue;
    if (!EC_POINT_mul(group, c1.get(), k, nullptr, nullptr, ctx)) return kMulFailed;
    if (!EC_POINT_mul(group, kpb.get(), nullptr, pb.get(), k, ctx)) return kMulFailed;
    if (!EC_POINT_get_affine_coordinates(group, kpb.get(), x2, y2, ctx)) return kNoSharedAffine;
    if (!Put32(x2, wp + 1) || !Put32(y2, wp + 1 + kCoordBytes)) return kSharedBytes;
    if (Kdf(wp, t.data(), len) != kKdfOk) return kKdfFailed;
    if (!AllZero(t.data(), len)) break;  // an all-zero key stream would leave M in the clear
  }

  std::array<unsigned char, kPublicKeyBytes> c1_bytes{};
  if (!EC_POINT_get_affine_coordinates(group, c1.get(), x1, y1, ctx)) return kNoC1Affine;
  c1_bytes[0] = 0x04;
  if (!Put32(x1, &c1_bytes[1]) || !Put32(y1, &c1_bytes[1 + kCoordBytes])) return kC1Bytes;
  unsigned char c3[kDigestBytes];
  HashC3(wp, message, len, c3);
  for (size_t i = 0; i < len; ++i) c2.data()[i] = message[i] ^ t.data()[i];

  std::memcpy(output, c1_bytes.data(), kPublicKeyBytes);
  std::memcpy(output + kPublicKeyBytes, c2.data(), len);
  std::memcpy(output + kPublicKeyBytes + len, c3, kDigestBytes);
  *output_length = static_cast<uint32_t>(len + kCipherOverhead);
  return kOk;
}

// ---- SM2_decrypt ----------------------------------------------------------------
//
//  1. L >= 97 and room for L - 97 bytes; otherwise the positive code.  1
//  2. The key string holds 32 bytes; otherwise refused as a key that
//     does not convert.                                               -5
//  3. Big-number context (-1); d, x1, y1, x2, y2 (-2).
//  4. Group (-3); points C1, S, dC1 and a digest context (-4).
//  5. d from key bytes 0-31 (-5); x1, y1 from ciphertext bytes 1-64 (-6).
//  6. C1 = (x1, y1): refused by OpenSSL off the curve (-7); on-curve
//     test (-8).
//  7. Cofactor h (-9); S = h*C1 (-10); S at infinity (-11).
//  8. dC1 = d*C1 (-12); (x2, y2) (-13) as 32 bytes (-14).
//  9. SM3 with a 32-byte digest.                                      -17
// 10. Key-stream and message scratch of n = L - 97 bytes (also n = 0). -15
// 11. t = KDF(0x04 || x2 || y2, n) (-16); t all zero (-17).
// 12. M' = C2 xor t; u = SM3(x2 || M' || y2) (-16); u != C3 (-17),
//     compared in constant time.
// 13. Write M' and n.
namespace dec {
enum : int32_t {
  kOk = 0,
  kBadLengths = 1,
  kNoBnContext = -1,
  kNoNumbers = -2,
  kNoGroup = -3,
  kNoObject = -4,
  kBadPrivateKey = -5,
  kC1Bytes = -6,
  kC1NotAPoint = -7,
  kC1OffCurve = -8,
  kNoCofactor = -9,
  kCofactorMulFailed = -10,
  kC1AtInfinity = -11,
  kMulFailed = -12,
  kNoSharedAffine = -13,
  kSharedBytes = -14,
  kNoScratch = -15,
  kDigestFailed = -16,
  kRejected = -17,
};
}  // namespace dec

extern "C" VEMO_API int32_t VEMO_CALL SM2_decrypt(const std::string& private_key, const unsigned char* ciphertext,
                                                  int32_t count, unsigned char* output, uint32_t* output_length) {
  using namespace dec;
  if (count < static_cast<int32_t>(kCipherOverhead)) return kBadLengths;
  const uint32_t msg_len = static_cast<uint32_t>(count) - static_cast<uint32_t>(kCipherOverhead);
  if (*output_length < msg_len) return kBadLengths;
  if (private_key.size() < kPrivateKeyBytes) return kBadPrivateKey;
  const auto* key = reinterpret_cast<const unsigned char*>(private_key.data());
  const size_t len = msg_len;
  const unsigned char* c1_bytes = ciphertext;
  const unsigned char* c2 = ciphertext + kPublicKeyBytes;
  const unsigned char* c3 = c2 + len;

  BnCtxFrame bn(BN_CTX_new());
  if (!bn) return kNoBnContext;
  BN_CTX* ctx = bn.get();
  BIGNUM* d = BN_CTX_get(ctx);
  BIGNUM* x1 = BN_CTX_get(ctx);
  BIGNUM* y1 = BN_CTX_get(ctx);
  BIGNUM* x2 = BN_CTX_get(ctx);
  BIGNUM* y2 = BN_CTX_get(ctx);
  if (y2 == nullptr) return kNoNumbers;

  EcGroupPtr group_owner(NewSm2Group());
  if (!group_owner) return kNoGroup;
  const EC_GROUP* group = group_owner.get();
  EcPointPtr c1(EC_POINT_new(group)), s(EC_POINT_new(group));
  SecretEcPointPtr dc1(EC_POINT_new(group));
  if (!c1 || !s || !dc1) return kNoObject;

  if (!Get32(key, d)) return kBadPrivateKey;
  BN_set_flags(d, BN_FLG_CONSTTIME);
  if (!Get32(c1_bytes + 1, x1) || !Get32(c1_bytes + 1 + kCoordBytes, y1)) return kC1Bytes;
  if (!EC_POINT_set_affine_coordinates(group, c1.get(), x1, y1, ctx)) return kC1NotAPoint;
  if (EC_POINT_is_on_curve(group, c1.get(), ctx) != 1) return kC1OffCurve;

  const BIGNUM* h = EC_GROUP_get0_cofactor(group);
  if (h == nullptr || BN_is_zero(h)) return kNoCofactor;
  if (!CofactorMul(group, h, c1.get(), s.get(), ctx)) return kCofactorMulFailed;
  if (EC_POINT_is_at_infinity(group, s.get())) return kC1AtInfinity;

  if (!EC_POINT_mul(group, dc1.get(), nullptr, c1.get(), d, ctx)) return kMulFailed;
  if (!EC_POINT_get_affine_coordinates(group, dc1.get(), x2, y2, ctx)) return kNoSharedAffine;
  Wiped<std::array<unsigned char, kPublicKeyBytes>> w;  // 0x04 || x2 || y2
  unsigned char* wp = w.get().data();
  wp[0] = 0x04;
  if (!Put32(x2, wp + 1) || !Put32(y2, wp + 1 + kCoordBytes)) return kSharedBytes;

  ScratchBytes t(len), m(len);
  if (!t || !m) return kNoScratch;
  if (Kdf(wp, t.data(), len) != kKdfOk) return kDigestFailed;
  if (AllZero(t.data(), len)) return kRejected;
  for (size_t i = 0; i < len; ++i) m.data()[i] = c2[i] ^ t.data()[i];
  unsigned char u[kDigestBytes];
  HashC3(wp, m.data(), len, u);
  if (CRYPTO_memcmp(u, c3, kDigestBytes) != 0) return kRejected;

  std::memcpy(output, m.data(), len);
  *output_length = msg_len;
  return kOk;
}

// ---- SM2_sign -------------------------------------------------------------------
//
// e = SM3(Z || M); r = (e + x1) mod n for (x1, y1) = k*G;
// s = (1 + d)^-1 * (k - r*d) mod n. Signature r || s, 32 bytes each.
//
//  1. Message, keys and output present, length > 0.                  100
//  2. e from the public key and the message (-3, -4 from the digests).
//  3. Secure big-number context (-7); eleven numbers (-8).
//  4. Group (-9); point P (-10).
//  5. The constant one.                                               -11
//  6. d from the private key (-12); e as a number (-13).
//  7. Order n (-14); generator (-15).
//  8. Until a signature is found: draw k in [1, n-1] (-16); P = k*G
//     (-17); x1 (-18); r = e + x1 mod n (-19), again if r = 0; r + k
//     (-20), again if r + k = n; 1 + d (-21) and its inverse mod n,
//     computed blinded (-22, also d = n - 1); r*d (-23); k - r*d mod n (-24); s (-25),
//     again if s = 0.
//  9. r and s as 32 bytes each (-26, -27); write r || s.
namespace sign {
enum : int32_t {
  kOk = 0,
  kBadArgument = 100,
  kNoBnContext = -7,
  kNoNumbers = -8,
  kNoGroup = -9,
  kNoPoint = -10,
  kNoOne = -11,
  kPrivateKeyConvert = -12,
  kDigestConvert = -13,
  kNoOrder = -14,
  kNoGenerator = -15,
  kRandomFailed = -16,
  kMulFailed = -17,
  kNoAffine = -18,
  kRFailed = -19,
  kRPlusKFailed = -20,
  kOnePlusDFailed = -21,
  kNoInverse = -22,
  kRdFailed = -23,
  kDifferenceFailed = -24,
  kSFailed = -25,
  kRBytes = -26,
  kSBytes = -27,
};
}  // namespace sign

extern "C" VEMO_API int32_t VEMO_CALL SM2_sign(const unsigned char* message, int32_t count,
                                               const unsigned char* public_key, const unsigned char* private_key,
                                               unsigned char* signature) {
  using namespace sign;
  if (message == nullptr || public_key == nullptr || private_key == nullptr || signature == nullptr || count <= 0)
    return kBadArgument;
  unsigned char e_bytes[kDigestBytes];
  if (const int32_t rc = MessageDigest(public_key, message, static_cast<size_t>(count), e_bytes); rc != 0) return rc;

  BnCtxFrame bn(BN_CTX_secure_new());
  if (!bn) return kNoBnContext;
  BN_CTX* ctx = bn.get();
  BIGNUM* one = BN_CTX_get(ctx);
  BIGNUM* e = BN_CTX_get(ctx);
  BIGNUM* k = BN_CTX_get(ctx);
  BIGNUM* x1 = BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  BIGNUM* r = BN_CTX_get(ctx);
  BIGNUM* s = BN_CTX_get(ctx);
  BIGNUM* d = BN_CTX_get(ctx);
  BIGNUM* inv = BN_CTX_get(ctx);   // (1 + d)^-1 mod n
  BIGNUM* diff = BN_CTX_get(ctx);  // (k - r*d) mod n
  BIGNUM* blind = BN_CTX_get(ctx);
  if (blind == nullptr) return kNoNumbers;

  EcGroupPtr group_owner(NewSm2Group());
  if (!group_owner) return kNoGroup;
  const EC_GROUP* group = group_owner.get();
  SecretEcPointPtr p(EC_POINT_new(group));
  if (!p) return kNoPoint;
  if (!BN_set_word(one, 1)) return kNoOne;
  if (!Get32(private_key, d)) return kPrivateKeyConvert;
  BN_set_flags(d, BN_FLG_CONSTTIME);
  if (!Get32(e_bytes, e)) return kDigestConvert;
  const BIGNUM* n = EC_GROUP_get0_order(group);
  if (n == nullptr || BN_is_zero(n)) return kNoOrder;
  if (EC_GROUP_get0_generator(group) == nullptr) return kNoGenerator;

  for (;;) {
    if (!BN_priv_rand_range(k, n)) return kRandomFailed;
    if (BN_is_zero(k)) continue;
    if (!EC_POINT_mul(group, p.get(), k, nullptr, nullptr, ctx)) return kMulFailed;
    if (!EC_POINT_get_affine_coordinates(group, p.get(), x1, nullptr, ctx)) return kNoAffine;
    // r = (e + x1) mod n
    if (!BN_mod_add(r, e, x1, n, ctx)) return kRFailed;
    if (BN_is_zero(r)) continue;
    if (!BN_add(tmp, r, k)) return kRPlusKFailed;
    if (BN_cmp(tmp, n) == 0) continue;
    // s = (1 + d)^-1 * (k - r*d) mod n
    if (!BN_add(tmp, one, d)) return kOnePlusDFailed;
    // The inverse is taken of (1 + d)*b for a random b and multiplied by b
    // afterwards: the fast variable-time inversion then only sees a
    // uniformly random number. d = n - 1 makes the product 0, which has no
    // inverse.
    do {
      if (!BN_priv_rand_range(blind, n)) return kNoInverse;
    } while (BN_is_zero(blind));
    if (!BN_mod_mul(tmp, tmp, blind, n, ctx)) return kNoInverse;
    if (!BN_mod_inverse(inv, tmp, n, ctx)) return kNoInverse;
    if (!BN_mod_mul(inv, inv, blind, n, ctx)) return kNoInverse;
    if (!BN_mul(tmp, r, d, ctx)) return kRdFailed;
    if (!BN_mod_sub(diff, k, tmp, n, ctx)) return kDifferenceFailed;
    if (!BN_mod_mul(s, inv, diff, n, ctx)) return kSFailed;
    if (!BN_is_zero(s)) break;
  }

  unsigned char out[kSignatureBytes];
  if (!Put32(r, out)) return kRBytes;
  if (!Put32(s, out + kCoordBytes)) return kSBytes;
  std::memcpy(signature, out, sizeof out);
  return kOk;
}

// ---- SM2_verify -----------------------------------------------------------------
//
// Valid when R = (e + x1) mod n equals r for (x1, y1) = s*G + t*PA,
// t = (r + s) mod n. The two products and their sum are one multi-scalar
// multiplication, about half the cost of two separate ones; the public key
// is set as a point first so that a key off the curve is still refused on
// its own code.
//
//  1. Message, key and signature present, length > 0.                100
//  2. e from the public key and the message (-3, -4 from the digests).
//  3. Big-number context (-7); nine numbers (-8).
//  4. Group (-9); points PA (-10) and the sum (-11).
//  5. e, r, s, xA, yA as numbers (-13 .. -17).
//  6. Order n (-18); generator (-19).
//  7. 1 <= r < n (-20); 1 <= s < n (-21).
//  8. t = (r + s) mod n (-22); t = 0 (-23).
//  9. PA = (xA, yA), refused off the curve.                           -25
// 10. Sum = s*G + t*PA (-26); its affine x1, none at infinity (-28).
// 11. R = (e + x1) mod n (-29); R != r (-30).
namespace verify {
enum : int32_t {
  kOk = 0,
  kBadArgument = 100,
  kNoBnContext = -7,
  kNoNumbers = -8,
  kNoGroup = -9,
  kNoKeyPoint = -10,
  kNoSumPoint = -11,
  kEConvert = -13,
  kRConvert = -14,
  kSConvert = -15,
  kXConvert = -16,
  kYConvert = -17,
  kNoOrder = -18,
  kNoGenerator = -19,
  kBadR = -20,
  kBadS = -21,
  kTFailed = -22,
  kTZero = -23,
  kBadPublicKey = -25,
  kMulFailed = -26,
  kNoAffine = -28,
  kRFailed = -29,
  kMismatch = -30,
};
}  // namespace verify

extern "C" VEMO_API int32_t VEMO_CALL SM2_verify(const unsigned char* message, int32_t count,
                                                 const unsigned char* public_key, const unsigned char* signature) {
  using namespace verify;
  if (message == nullptr || public_key == nullptr || signature == nullptr || count <= 0) return kBadArgument;
  unsigned char e_bytes[kDigestBytes];
  if (const int32_t rc = MessageDigest(public_key, message, static_cast<size_t>(count), e_bytes); rc != 0) return rc;

  BnCtxFrame bn(BN_CTX_new());
  if (!bn) return kNoBnContext;
  BN_CTX* ctx = bn.get();
  BIGNUM* e = BN_CTX_get(ctx);
  BIGNUM* r = BN_CTX_get(ctx);
  BIGNUM* s = BN_CTX_get(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  BIGNUM* xa = BN_CTX_get(ctx);
  BIGNUM* ya = BN_CTX_get(ctx);
  BIGNUM* x1 = BN_CTX_get(ctx);
  BIGNUM* y1 = BN_CTX_get(ctx);
  BIGNUM* big_r = BN_CTX_get(ctx);
  if (big_r == nullptr) return kNoNumbers;

  EcGroupPtr group_owner(NewSm2Group());
  if (!group_owner) return kNoGroup;
  const EC_GROUP* group = group_owner.get();
  EcPointPtr pa(EC_POINT_new(group));
  if (!pa) return kNoKeyPoint;
  EcPointPtr sum(EC_POINT_new(group));
  if (!sum) return kNoSumPoint;

  if (!Get32(e_bytes, e)) return kEConvert;
  if (!Get32(signature, r)) return kRConvert;
  if (!Get32(signature + kCoordBytes, s)) return kSConvert;
  if (!Get32(public_key + 1, xa)) return kXConvert;
  if (!Get32(public_key + 1 + kCoordBytes, ya)) return kYConvert;
  const BIGNUM* n = EC_GROUP_get0_order(group);
  if (n == nullptr || BN_is_zero(n)) return kNoOrder;
  if (EC_GROUP_get0_generator(group) == nullptr) return kNoGenerator;

  if (BN_is_zero(r) || BN_cmp(r, n) >= 0) return kBadR;
  if (BN_is_zero(s) || BN_cmp(s, n) >= 0) return kBadS;
  if (!BN_mod_add(t, r, s, n, ctx)) return kTFailed;
  if (BN_is_zero(t)) return kTZero;

  // OpenSSL refuses a point that is not on the curve here.
  if (!EC_POINT_set_affine_coordinates(group, pa.get(), xa, ya, ctx)) return kBadPublicKey;
  if (!EC_POINT_mul(group, sum.get(), s, pa.get(), t, ctx)) return kMulFailed;
  if (!EC_POINT_get_affine_coordinates(group, sum.get(), x1, y1, ctx)) return kNoAffine;
  if (!BN_mod_add(big_r, e, x1, n, ctx)) return kRFailed;
  return BN_cmp(big_r, r) == 0 ? kOk : kMismatch;
}
