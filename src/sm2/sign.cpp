// SM2 signatures: SM2_sign and SM2_verify.
//
// e = SM3(Z || M); r = (e + x1) mod n for (x1, y1) = k*G;
// s = (1 + d)^-1 * (k - r*d) mod n. Signature r || s, 32 bytes each.
// d, k and every value computed from them before r and s are wiped before
// their memory goes.
#include <vemo_encrypt.h>

#include <array>
#include <cstring>

#include "frame/ct.h"
#include "frame/wipe.h"
#include "sm2/curve/curve.h"
#include "sm2/sm2.h"

using namespace vemo;
using namespace vemo::sm2;

namespace {

using Scalar = std::array<unsigned char, kCoordBytes>;

bool IsZeroBytes(const unsigned char* a) { return AllZero(a, kCoordBytes); }

// a < n for a public 32-byte value: the reduction leaves it unchanged.
bool BelowOrder(const unsigned char* a) {
  Scalar reduced;
  ec::ScalarReduce(a, reduced.data());
  return std::memcmp(reduced.data(), a, kCoordBytes) == 0;
}

}  // namespace

// ---- SM2_sign -------------------------------------------------------------------
//
//  1. Message, keys and output present, length > 0.                  100
//  2. e from the public key as given and the message.
//  3. d read mod n; d = 0 mod n or d = n - 1 (1 + d not invertible)
//     cannot sign.                                                    -22
//  4. Until r != 0, r + k != n and s != 0: draw k in [1, n - 2] (-16);
//     x1 of k*G; r = (e + x1) mod n; s = (1 + d)^-1 * (k - r*d) mod n.
//  5. Write r || s.
extern "C" VEMO_API int32_t VEMO_CALL SM2_sign(const unsigned char* message, int32_t count,
                                               const unsigned char* public_key, const unsigned char* private_key,
                                               unsigned char* signature) {
  using namespace vemo::sm2::sign;
  if (message == nullptr || public_key == nullptr || private_key == nullptr || signature == nullptr || count <= 0)
    return kBadArgument;
  unsigned char e[kDigestBytes];
  MessageDigest(public_key, message, static_cast<size_t>(count), e);

  Wiped<Scalar> d, inv, k, x1, y1, rd, diff;
  {
    Wiped<Scalar> given;
    std::memcpy(given.get().data(), private_key, kPrivateKeyBytes);
    VEMO_CT_SECRET(given.get().data(), kPrivateKeyBytes);
    ec::ScalarReduce(given.get().data(), d.get().data());
  }
  {
    Wiped<Scalar> one_plus_d;
    Scalar one{};
    one[kCoordBytes - 1] = 1;
    ec::ScalarAdd(one.data(), d.get().data(), one_plus_d.get().data());
    ec::ScalarInv(one_plus_d.get().data(), inv.get().data());
    // Whether the key can sign is what the result code tells.
    // Both tests always run (no short circuit on a secret).
    const bool d_zero = ec::ScalarIsZero(d.get().data());
    const bool one_plus_d_zero = ec::ScalarIsZero(one_plus_d.get().data());
    if (ct::Public(d_zero | one_plus_d_zero)) return kBadPrivateKey;
  }

  Scalar r, s;
  for (;;) {
    if (!RandomScalar(k.get().data())) return kRandomFailed;
    // k is in [1, n - 2]: k*G is never the point at infinity.
    ec::MulBase(k.get().data(), x1.get().data(), y1.get().data());
    // r = (e + x1) mod n is part of the signature.
    ec::ScalarAdd(e, x1.get().data(), r.data());
    VEMO_CT_PUBLIC(r.data(), r.size());
    if (IsZeroBytes(r.data())) continue;
    // r + k = n: the standard asks for a new k. Only that rare retry is
    // made public, not k.
    Wiped<Scalar> r_plus_k;
    ec::ScalarAdd(r.data(), k.get().data(), r_plus_k.get().data());
    if (ct::Public(ec::ScalarIsZero(r_plus_k.get().data()))) continue;
    // s = (1 + d)^-1 * (k - r*d) mod n, the other half of the signature.
    ec::ScalarMul(r.data(), d.get().data(), rd.get().data());
    ec::ScalarSub(k.get().data(), rd.get().data(), diff.get().data());
    ec::ScalarMul(inv.get().data(), diff.get().data(), s.data());
    VEMO_CT_PUBLIC(s.data(), s.size());
    if (!IsZeroBytes(s.data())) break;
  }

  std::memcpy(signature, r.data(), kCoordBytes);
  std::memcpy(signature + kCoordBytes, s.data(), kCoordBytes);
  return kOk;
}

// ---- SM2_verify -----------------------------------------------------------------
//
// Valid when R = (e + x1) mod n equals r for (x1, y1) = s*G + t*PA,
// t = (r + s) mod n. Every value here is public: the sum is computed in
// variable time.
//
//  1. Message, key and signature present, length > 0.                100
//  2. e from the public key and the message.
//  3. 1 <= r < n (-20); 1 <= s < n (-21).
//  4. t = (r + s) mod n; t = 0 (-23).
//  5. PA = (xA, yA): both below p and on the curve.                   -25
//  6. x1 of s*G + t*PA; none at infinity.                             -28
//  7. R = (e + x1) mod n; R != r.                                     -30
extern "C" VEMO_API int32_t VEMO_CALL SM2_verify(const unsigned char* message, int32_t count,
                                                 const unsigned char* public_key, const unsigned char* signature) {
  using namespace vemo::sm2::verify;
  if (message == nullptr || public_key == nullptr || signature == nullptr || count <= 0) return kBadArgument;
  unsigned char e[kDigestBytes];
  MessageDigest(public_key, message, static_cast<size_t>(count), e);

  const unsigned char* r = signature;
  const unsigned char* s = signature + kCoordBytes;
  if (IsZeroBytes(r) || !BelowOrder(r)) return kBadR;
  if (IsZeroBytes(s) || !BelowOrder(s)) return kBadS;
  Scalar t;
  ec::ScalarAdd(r, s, t.data());
  if (IsZeroBytes(t.data())) return kTZero;

  const unsigned char* xa = public_key + 1;
  const unsigned char* ya = public_key + 1 + kCoordBytes;
  if (!ec::IsValidPoint(xa, ya)) return kBadPublicKey;
  Scalar x1;
  if (!ec::MulBaseAddVartime(s, t.data(), xa, ya, x1.data())) return kSumAtInfinity;
  Scalar big_r;
  ec::ScalarAdd(e, x1.data(), big_r.data());
  return std::memcmp(big_r.data(), r, kCoordBytes) == 0 ? kOk : kMismatch;
}
