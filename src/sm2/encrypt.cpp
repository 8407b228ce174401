// SM2 public-key encryption: SM2_encrypt and SM2_decrypt.
//
// Ciphertext C1 || C2 || C3: C1 = 0x04 || x1 || y1 = k*G, C2 = M xor t with
// t = KDF(0x04 || x2 || y2, n) for (x2, y2) = k*PB, C3 = SM3(x2 || M || y2).
// The receiver finds (x2, y2) as d*C1.
//
// The message streams through in pieces of kPiece bytes: each piece's key
// stream is derived, used and wiped in a buffer of that size, and C3 is
// hashed as the pieces go, so that no scratch grows with the message.
// Decryption checks C3 over M' = C2 xor t before it writes anything, then
// derives the key stream again to write M' (a message of one piece keeps its
// piece instead). The shared point, the key stream, k and every piece are
// wiped before their memory goes.
#include <vemo_encrypt.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "frame/ct.h"
#include "frame/wipe.h"
#include "sm2/curve/curve.h"
#include "sm2/sm2.h"
#include "sm3/sm3.h"

using namespace vemo;
using namespace vemo::sm2;

namespace {

// Key-stream bytes a step: a multiple of the KDF's 32-byte blocks.
constexpr size_t kPiece = 4096;
static_assert(kPiece % kDigestBytes == 0, "pieces start at a KDF block");

// Whether [a, a + an) and [b, b + bn) share a byte.
bool Overlap(const void* a, size_t an, const void* b, size_t bn) {
  const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y + bn && y < x + an;
}

size_t PieceAt(size_t offset, size_t len) { return len - offset < kPiece ? len - offset : kPiece; }

}  // namespace

namespace vemo::sm2 {

// ---- Encryption -------------------------------------------------------------------
//
//  1. PB = (X, Y) from key bytes 1-32 and 33-64 (byte 0 is not
//     examined): both below p and on the curve.                       -14
//  2. n <= 2^30 (the key derivation's limit).                          -22
//  3. Until the key stream is not all zero: draw k in [1, n - 2]
//     (-18); C1 = k*G, (x2, y2) = k*PB.
//  4. Piece by piece: t = KDF(...) for the piece, C2 = M xor t, and
//     M into C3 = SM3(x2 || M || y2); write C1 || C2 || C3.
int32_t EncryptMessage(const unsigned char* key, const unsigned char* message, size_t len, unsigned char* output) {
  using namespace vemo::sm2::encrypt;
  const unsigned char* xb = key + 1;
  const unsigned char* yb = key + 1 + kCoordBytes;
  if (!ec::IsValidPoint(xb, yb)) return kBadPublicKey;
  if (len > kKdfMaxBytes) return kKdfFailed;
  // C1 is written before the message has been read: a message that shares
  // bytes with the output is read from a copy.
  if (Overlap(message, len, output, len + kCipherOverhead)) {
    ScratchBytes copy(len);
    if (!copy) return kNoScratch;
    std::memcpy(copy.data(), message, len);
    return EncryptMessage(key, copy.data(), len, output);
  }

  Wiped<std::array<unsigned char, kCoordBytes>> k;
  Wiped<std::array<unsigned char, kPublicKeyBytes>> w;  // 0x04 || x2 || y2
  Wiped<unsigned char[kPiece]> piece;
  unsigned char* t = piece.get();
  std::array<unsigned char, kPublicKeyBytes> c1{};
  unsigned char* wp = w.get().data();
  wp[0] = 0x04;
  c1[0] = 0x04;
  const size_t first = PieceAt(0, len);
  for (;;) {
    if (!RandomScalar(k.get().data())) return kRandomFailed;
    // k is in [1, n - 2] and PB a point of prime order n: neither k*G nor
    // k*PB is the point at infinity.
    ec::MulBase(k.get().data(), &c1[1], &c1[1 + kCoordBytes]);
    ec::MulPoint(k.get().data(), xb, yb, wp + 1, wp + 1 + kCoordBytes);
    if (KdfAt(wp, 0, t, first) != kKdfOk) return kKdfFailed;
    // An all-zero key stream would leave M in the clear; whether one was hit
    // is a public retry. A first piece that is not all zero settles it
    // (all but always); otherwise the rest of the stream decides.
    if (!ct::Public(AllZero(t, first))) break;
    bool zero = true;
    for (size_t offset = first; zero && offset < len; offset += kPiece) {
      const size_t n = PieceAt(offset, len);
      if (KdfAt(wp, offset, t, n) != kKdfOk) return kKdfFailed;
      zero = ct::Public(AllZero(t, n));
    }
    if (!zero) {
      if (KdfAt(wp, 0, t, first) != kKdfOk) return kKdfFailed;
      break;
    }
  }
  // From here nothing fails. C1 is sent in the clear.
  VEMO_CT_PUBLIC(&c1[1], 2 * kCoordBytes);
  std::memcpy(output, c1.data(), kPublicKeyBytes);
  unsigned char* c2 = output + kPublicKeyBytes;
  sm3::Hasher c3;
  c3.Update(wp + 1, kCoordBytes);
  for (size_t offset = 0; offset < len; offset += kPiece) {
    const size_t n = PieceAt(offset, len);
    if (offset != 0) KdfAt(wp, offset, t, n);
    c3.Update(message + offset, n);
    XorBytes(c2 + offset, message + offset, t, n);
    // C2 is the ciphertext, sent in the clear.
    VEMO_CT_PUBLIC(c2 + offset, n);
  }
  c3.Update(wp + 1 + kCoordBytes, kCoordBytes);
  c3.Final(c2 + len);
  VEMO_CT_PUBLIC(c2 + len, kDigestBytes);
  return kOk;
}

// ---- Decryption -------------------------------------------------------------------
//
//  1. C1 = (x1, y1) from ciphertext bytes 1-64 (byte 0 is not
//     examined): both below p and on the curve.                       -7
//  2. (x2, y2) = d*C1, d read mod n; infinity for d = 0 mod n.       -13
//  3. A message of 1 to 2^30 bytes: none (-15), more (-16).
//  4. Piece by piece: t = KDF(...) for the piece, M' = C2 xor t into
//     u = SM3(x2 || M' || y2); t all zero or u != C3 (-17), compared
//     in constant time and decided together.
//  5. Piece by piece again: M' into the output.
int32_t DecryptMessage(const unsigned char* private_key, const unsigned char* ciphertext, size_t len,
                       unsigned char* output) {
  using namespace vemo::sm2::decrypt;
  const unsigned char* x1 = ciphertext + 1;
  const unsigned char* y1 = ciphertext + 1 + kCoordBytes;
  if (!ec::IsValidPoint(x1, y1)) return kC1NotAPoint;

  Wiped<std::array<unsigned char, kPrivateKeyBytes>> d;
  std::memcpy(d.get().data(), private_key, kPrivateKeyBytes);
  VEMO_CT_SECRET(d.get().data(), kPrivateKeyBytes);
  Wiped<std::array<unsigned char, kPublicKeyBytes>> w;  // 0x04 || x2 || y2
  unsigned char* wp = w.get().data();
  wp[0] = 0x04;
  // MulPoint reads d mod n. Infinity comes only from d = 0 mod n, which the
  // result code reports anyway.
  if (!ct::Public(ec::MulPoint(d.get().data(), x1, y1, wp + 1, wp + 1 + kCoordBytes))) return kSharedAtInfinity;
  if (len == 0) return kNoScratch;
  if (len > kKdfMaxBytes) return kKdfFailed;
  // The output is written after C2 and C3 were read once, but read again
  // while it is written: a ciphertext that shares bytes with the output is
  // read from a copy.
  if (Overlap(ciphertext, len + kCipherOverhead, output, len)) {
    ScratchBytes copy(len + kCipherOverhead);
    if (!copy) return kNoScratch;
    std::memcpy(copy.data(), ciphertext, len + kCipherOverhead);
    return DecryptMessage(private_key, copy.data(), len, output);
  }
  const unsigned char* c2 = ciphertext + kPublicKeyBytes;
  const unsigned char* c3 = c2 + len;

  Wiped<unsigned char[kPiece]> piece;
  unsigned char* t = piece.get();
  bool zero_stream = true;
  sm3::Hasher hash;
  hash.Update(wp + 1, kCoordBytes);
  for (size_t offset = 0; offset < len; offset += kPiece) {
    const size_t n = PieceAt(offset, len);
    if (KdfAt(wp, offset, t, n) != kKdfOk) return kKdfFailed;
    zero_stream &= AllZero(t, n);
    XorBytes(t, t, c2 + offset, n);
    hash.Update(t, n);
  }
  hash.Update(wp + 1 + kCoordBytes, kCoordBytes);
  unsigned char u[kDigestBytes];
  hash.Final(u);
  // Both tests are taken together and only their outcome, which the result
  // code reports, is made public.
  const bool mismatch = !ct::Equal(u, c3, kDigestBytes);
  SecureWipe(u, sizeof u);
  if (ct::Public(zero_stream | mismatch)) return kRejected;

  // The message goes to the caller, who asked for it. A single piece is
  // still in t.
  if (len <= kPiece) {
    VEMO_CT_PUBLIC(t, len);
    std::memcpy(output, t, len);
    return kOk;
  }
  for (size_t offset = 0; offset < len; offset += kPiece) {
    const size_t n = PieceAt(offset, len);
    KdfAt(wp, offset, t, n);
    XorBytes(output + offset, c2 + offset, t, n);
    VEMO_CT_PUBLIC(output + offset, n);
  }
  return kOk;
}

}  // namespace vemo::sm2

// ---- SM2_encrypt ----------------------------------------------------------------
//
//  1. Room for n + 97 bytes (32-bit unsigned arithmetic).             -3
//  2. The key string holds 65 bytes.                                  -14
//  3. n > 0.                                                          -4
//  4. EncryptMessage: the point (-14), n <= 2^30 (-22), k (-18), the
//     ciphertext; n + 97 written.
extern "C" VEMO_API int32_t VEMO_CALL SM2_encrypt(const std::string& public_key, const unsigned char* message,
                                                  int32_t count, unsigned char* output, uint32_t* output_length) {
  using namespace vemo::sm2::encrypt;
  if (*output_length < static_cast<uint32_t>(count) + static_cast<uint32_t>(kCipherOverhead)) return kNoRoom;
  if (public_key.size() < kPublicKeyBytes) return kBadPublicKey;
  if (count <= 0) return kNoScratch;
  const size_t len = static_cast<size_t>(count);
  const int32_t r = EncryptMessage(reinterpret_cast<const unsigned char*>(public_key.data()), message, len, output);
  if (r == kOk) *output_length = static_cast<uint32_t>(len + kCipherOverhead);
  return r;
}

// ---- SM2_decrypt ----------------------------------------------------------------
//
//  1. L >= 97 and room for L - 97 bytes; otherwise the positive code.  1
//  2. The key string holds 32 bytes.                                  -5
//  3. DecryptMessage: C1 (-7), d*C1 (-13), the message's size (-15 for
//     none, -16 above 2^30), C3 (-17); M' and L - 97 written.
extern "C" VEMO_API int32_t VEMO_CALL SM2_decrypt(const std::string& private_key, const unsigned char* ciphertext,
                                                  int32_t count, unsigned char* output, uint32_t* output_length) {
  using namespace vemo::sm2::decrypt;
  if (count < static_cast<int32_t>(kCipherOverhead)) return kBadLengths;
  const uint32_t msg_len = static_cast<uint32_t>(count) - static_cast<uint32_t>(kCipherOverhead);
  if (*output_length < msg_len) return kBadLengths;
  if (private_key.size() < kPrivateKeyBytes) return kBadPrivateKey;
  const int32_t r =
      DecryptMessage(reinterpret_cast<const unsigned char*>(private_key.data()), ciphertext, msg_len, output);
  if (r == kOk) *output_length = msg_len;
  return r;
}
