// SM2 public-key encryption: SM2_encrypt and SM2_decrypt.
//
// Ciphertext C1 || C2 || C3: C1 = 0x04 || x1 || y1 = k*G, C2 = M xor t with
// t = KDF(0x04 || x2 || y2, n) for (x2, y2) = k*PB, C3 = SM3(x2 || M || y2).
// The receiver finds (x2, y2) as d*C1. The shared point, the key stream, k
// and the decrypted scratch are wiped before their memory goes.
#include <vemo_encrypt.h>

#include <openssl/crypto.h>

#include <array>
#include <cstring>

#include "frame/ct.h"
#include "frame/ossl_ptr.h"
#include "frame/wipe.h"
#include "sm2/curve/curve.h"
#include "sm2/sm2.h"

using namespace vemo;
using namespace vemo::sm2;

// ---- SM2_encrypt ----------------------------------------------------------------
//
//  1. Room for n + 97 bytes (32-bit unsigned arithmetic).             -3
//  2. The key string holds 65 bytes.                                  -14
//  3. Key-stream and C2 scratch of n bytes (also n <= 0).             -4
//  4. PB = (X, Y) from key bytes 1-32 and 33-64 (byte 0 is not
//     examined): both below p and on the curve.                       -14
//  5. Until the key stream is not all zero: draw k in [1, n - 2]
//     (-18); C1 = k*G, (x2, y2) = k*PB; t = KDF (-22, n > 2^30).
//  6. C3; C2 = M xor t; write C1 || C2 || C3 and n + 97.
extern "C" VEMO_API int32_t VEMO_CALL SM2_encrypt(const std::string& public_key, const unsigned char* message,
                                                  int32_t count, unsigned char* output, uint32_t* output_length) {
  using namespace vemo::sm2::encrypt;
  if (*output_length < static_cast<uint32_t>(count) + static_cast<uint32_t>(kCipherOverhead)) return kNoRoom;
  if (public_key.size() < kPublicKeyBytes) return kBadPublicKey;
  const auto* key = reinterpret_cast<const unsigned char*>(public_key.data());
  if (count <= 0) return kNoScratch;
  const size_t len = static_cast<size_t>(count);
  ScratchBytes t(len), c2(len);
  if (!t || !c2) return kNoScratch;

  const unsigned char* xb = key + 1;
  const unsigned char* yb = key + 1 + kCoordBytes;
  if (!ec::IsValidPoint(xb, yb)) return kBadPublicKey;

  Wiped<std::array<unsigned char, kCoordBytes>> k;
  Wiped<std::array<unsigned char, kPublicKeyBytes>> w;  // 0x04 || x2 || y2
  std::array<unsigned char, kPublicKeyBytes> c1{};
  unsigned char* wp = w.get().data();
  wp[0] = 0x04;
  c1[0] = 0x04;
  for (;;) {
    if (!RandomScalar(k.get().data())) return kRandomFailed;
    // k is in [1, n - 2] and PB a point of prime order n: neither k*G nor
    // k*PB is the point at infinity.
    ec::MulBase(k.get().data(), &c1[1], &c1[1 + kCoordBytes]);
    ec::MulPoint(k.get().data(), xb, yb, wp + 1, wp + 1 + kCoordBytes);
    if (Kdf(wp, t.data(), len) != kKdfOk) return kKdfFailed;
    // An all-zero key stream would leave M in the clear; whether one was hit
    // (probability 2^-256 per byte block) is a public retry.
    if (!ct::Public(AllZero(t.data(), len))) break;
  }
  // C1 is sent in the clear.
  VEMO_CT_PUBLIC(&c1[1], 2 * kCoordBytes);

  unsigned char c3[kDigestBytes];
  HashC3(wp, message, len, c3);
  XorBytes(c2.data(), message, t.data(), len);
  // C2 and C3 are the ciphertext, sent in the clear.
  VEMO_CT_PUBLIC(c2.data(), len);
  VEMO_CT_PUBLIC(c3, sizeof c3);

  std::memcpy(output, c1.data(), kPublicKeyBytes);
  std::memcpy(output + kPublicKeyBytes, c2.data(), len);
  std::memcpy(output + kPublicKeyBytes + len, c3, kDigestBytes);
  *output_length = static_cast<uint32_t>(len + kCipherOverhead);
  return kOk;
}

// ---- SM2_decrypt ----------------------------------------------------------------
//
//  1. L >= 97 and room for L - 97 bytes; otherwise the positive code.  1
//  2. The key string holds 32 bytes.                                  -5
//  3. C1 = (x1, y1) from ciphertext bytes 1-64 (byte 0 is not
//     examined): both below p and on the curve.                       -7
//  4. (x2, y2) = d*C1, d read mod n; infinity for d = 0 mod n.       -13
//  5. Key-stream and message scratch of n = L - 97 bytes (also n = 0). -15
//  6. t = KDF(0x04 || x2 || y2, n) (-16, n > 2^30); t all zero (-17).
//  7. M' = C2 xor t; u = SM3(x2 || M' || y2); u != C3 (-17), compared
//     in constant time.
//  8. Write M' and n.
extern "C" VEMO_API int32_t VEMO_CALL SM2_decrypt(const std::string& private_key, const unsigned char* ciphertext,
                                                  int32_t count, unsigned char* output, uint32_t* output_length) {
  using namespace vemo::sm2::decrypt;
  if (count < static_cast<int32_t>(kCipherOverhead)) return kBadLengths;
  const uint32_t msg_len = static_cast<uint32_t>(count) - static_cast<uint32_t>(kCipherOverhead);
  if (*output_length < msg_len) return kBadLengths;
  if (private_key.size() < kPrivateKeyBytes) return kBadPrivateKey;
  const size_t len = msg_len;
  const unsigned char* x1 = ciphertext + 1;
  const unsigned char* y1 = ciphertext + 1 + kCoordBytes;
  const unsigned char* c2 = ciphertext + kPublicKeyBytes;
  const unsigned char* c3 = c2 + len;

  if (!ec::IsValidPoint(x1, y1)) return kC1NotAPoint;

  Wiped<std::array<unsigned char, kPrivateKeyBytes>> d;
  std::memcpy(d.get().data(), private_key.data(), kPrivateKeyBytes);
  VEMO_CT_SECRET(d.get().data(), kPrivateKeyBytes);
  Wiped<std::array<unsigned char, kPublicKeyBytes>> w;  // 0x04 || x2 || y2
  unsigned char* wp = w.get().data();
  wp[0] = 0x04;
  // MulPoint reads d mod n. Infinity comes only from d = 0 mod n, which the
  // result code reports anyway.
  if (!ct::Public(ec::MulPoint(d.get().data(), x1, y1, wp + 1, wp + 1 + kCoordBytes))) return kSharedAtInfinity;

  // One scratch buffer: the key stream t first, then M' = C2 xor t in its
  // place.
  ScratchBytes m(len);
  if (!m) return kNoScratch;
  if (Kdf(wp, m.data(), len) != kKdfOk) return kKdfFailed;
  const bool zero_stream = AllZero(m.data(), len);
  XorBytes(m.data(), m.data(), c2, len);
  unsigned char u[kDigestBytes];
  HashC3(wp, m.data(), len, u);
  // Both tests are taken together and only their outcome, which the result
  // code reports, is made public.
  const bool mismatch = CRYPTO_memcmp(u, c3, kDigestBytes) != 0;
  SecureWipe(u, sizeof u);
  if (ct::Public(zero_stream | mismatch)) return kRejected;

  // The message goes to the caller, who asked for it.
  VEMO_CT_PUBLIC(m.data(), len);
  std::memcpy(output, m.data(), len);
  *output_length = msg_len;
  return kOk;
}
