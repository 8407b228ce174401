// SM2 in the standard's forms: points, user hash with identity, encryption
// with the key stream over x2 || y2 in three encodings, signatures of a
// digest, and the DER of signatures. The secret paths (d, k, the shared
// point, the key stream and the decrypted message before its C3 is checked)
// run in constant time, as in the library's own variant, and are marked for
// the constant-time check.
#include "sm2/standard.h"

#include <array>
#include <cstring>

#include "codec/der.h"
#include "frame/ct.h"
#include "frame/wipe.h"
#include "sm2/curve/curve.h"
#include "sm2/curve/field.h"
#include "sm2/curve/point.h"
#include "sm2/sm2.h"
#include "sm3/sm3.h"

namespace vemo::sm2::standard {

namespace {

using Scalar = std::array<uint8_t, kCoordBytes>;

// (p + 1) / 4, the exponent of the square root mod p (p = 3 mod 4), as
// little-endian 64-bit words.
struct SqrtExponent {
  uint64_t w[4] = {};
  constexpr SqrtExponent() {
    uint64_t v[4] = {};
    uint64_t carry = 1;
    for (int i = 0; i < 4; ++i) {
      v[i] = ec::PrimeP::kWords[i] + carry;
      carry = v[i] < carry ? 1 : 0;
    }
    for (int i = 0; i < 4; ++i) w[i] = v[i] >> 2 | (i < 3 ? v[i + 1] << 62 : carry << 62);
  }
};
constexpr SqrtExponent kSqrtExponent;

bool BelowOrder(const uint8_t* a) {
  Scalar reduced;
  ec::ScalarReduce(a, reduced.data());
  return std::memcmp(reduced.data(), a, kCoordBytes) == 0;
}

}  // namespace

Result FromDer(int status) {
  switch (status) {
    case der::kOk:
      return kOk;
    case der::kTruncated:
      return kDerTruncated;
    case der::kBadInteger:
    case der::kTooLarge:
      return kDerBadInteger;
    default:
      return kDerMalformed;
  }
}

const char* ResultText(int code) {
  switch (code) {
    case kBadPublicKey:
      return "The public key is not 65 (04 || X || Y) or 33 (02/03 || X) bytes of a point on the SM2 curve.";
    case kBadPrivateKey:
      return "The private key is not 32 bytes of a scalar d with 1 <= d <= n - 2.";
    case kDerTruncated:
      return "The DER ends inside an element (truncated input, or a length that claims more than there is).";
    case kDerMalformed:
      return "The input is not the DER structure asked for: another element, a length not in its shortest form "
             "or indefinite, or bytes after the end.";
    case kDerBadInteger:
      return "An INTEGER is not in its minimal DER form, is negative, or is longer than 32 bytes.";
    case kBadPoint:
      return "C1 is not a point on the SM2 curve (a coordinate not below p, off the curve, or a compressed x with "
             "no point).";
    case kDecryptFailed:
      return "The ciphertext was rejected: C3 does not match (a wrong key, or a damaged ciphertext or one of "
             "another form), or the key stream was all zero.";
    case kIdTooLong:
      return "The user ID is longer than 8191 bytes.";
    case kSignatureInvalid:
      return "The signature does not verify for this message, user ID and public key.";
    case kBadLength:
      return "The message is empty or longer than 2^30 bytes, or a raw ciphertext or signature has the wrong "
             "length.";
    case kRandomFailed:
      return "The random generator failed.";
    case kBadKeyFile:
      return "No SM2 key in a form known here (key text, PEM, DER, hex; an encrypted or another curve's key "
             "included).";
    default:
      return nullptr;
  }
}

// ---- Points -----------------------------------------------------------------

bool DecompressPoint(const uint8_t x[32], bool y_odd, uint8_t y[32]) {
  using Limb = ec::DefaultLimb;
  using F = ec::Fp<Limb>;
  const auto ux = ec::FromBytes<Limb>(x);
  if (!(F::CtLessThanM(ux) & 1)) return false;
  const auto mx = F::ToMont(ux);
  const auto b = F::ToMont(ec::FromWords64<Limb>(ec::kCurveB));
  const auto x3 = F::Mul(F::Sqr(mx), mx);
  const auto rhs = F::Add(F::Sub(x3, F::Add(F::Add(mx, mx), mx)), b);
  auto root = F::PowPublic(rhs, kSqrtExponent.w);
  if (!(ec::CtEqual(F::Sqr(root), rhs) & 1)) return false;
  auto plain = F::FromMont(root);
  if (static_cast<bool>(plain.v[0] & 1) != y_odd) {
    // y = 0 has no partner of the other parity.
    if (ec::CtIsZero(plain) & 1) return false;
    plain = F::Sub(decltype(plain){}, plain);
  }
  ec::ToBytes(plain, y);
  return true;
}

Result ReadPoint(const uint8_t* p, size_t n, uint8_t xy[64]) {
  if (p == nullptr || n == 0) return kBadPoint;
  if (n == kPublicKeyBytes && p[0] == 0x04) {
    if (!ec::IsValidPoint(p + 1, p + 1 + kCoordBytes)) return kBadPoint;
    std::memcpy(xy, p + 1, 2 * kCoordBytes);
    return kOk;
  }
  if (n == 1 + kCoordBytes && (p[0] == 0x02 || p[0] == 0x03)) {
    uint8_t y[kCoordBytes];
    if (!DecompressPoint(p + 1, p[0] == 0x03, y)) return kBadPoint;
    std::memcpy(xy, p + 1, kCoordBytes);
    std::memcpy(xy + kCoordBytes, y, kCoordBytes);
    return kOk;
  }
  return kBadPoint;
}

// ---- User hash and digest ---------------------------------------------------

Result UserHash(const uint8_t public_key[65], const uint8_t* id, size_t id_bytes, uint8_t z[32]) {
  if (id_bytes > kMaxIdBytes) return kIdTooLong;
  if (public_key == nullptr || z == nullptr || (id == nullptr && id_bytes != 0)) return kBadArgument;
  UserHashWithId(public_key, id, id_bytes, z);
  return kOk;
}

Result MessageDigest(const uint8_t public_key[65], const uint8_t* id, size_t id_bytes, const uint8_t* message,
                     size_t length, uint8_t e[32]) {
  uint8_t z[kDigestBytes];
  if (const Result rc = UserHash(public_key, id, id_bytes, z); rc != kOk) return rc;
  if (message == nullptr && length != 0) return kBadArgument;
  sm3::Hasher h;
  h.Update(z, sizeof z);
  if (length != 0) h.Update(message, length);  // message may be null when empty
  h.Final(e);
  return kOk;
}

// ---- Ciphertext encodings ---------------------------------------------------

namespace {

constexpr size_t kRawOverhead = kPublicKeyBytes + kDigestBytes;  // C1 uncompressed and C3

size_t DerContentSize(const uint8_t x[32], const uint8_t y[32], size_t length) {
  return der::ElementSize(der::UnsignedContentSize(x, kCoordBytes)) +
         der::ElementSize(der::UnsignedContentSize(y, kCoordBytes)) + der::ElementSize(kDigestBytes) +
         der::ElementSize(length);
}

Result ParseDerCiphertext(const uint8_t* in, size_t n, CipherParts* parts) {
  der::Reader all(in, n), seq, c3, c2;
  if (const auto st = all.Take(der::kSequence, &seq); st != der::kOk) return FromDer(st);
  if (const auto st = all.End(); st != der::kOk) return FromDer(st);
  if (const auto st = seq.TakeUnsigned(parts->x, kCoordBytes); st != der::kOk) return FromDer(st);
  if (const auto st = seq.TakeUnsigned(parts->y, kCoordBytes); st != der::kOk) return FromDer(st);
  if (const auto st = seq.Take(der::kOctetString, &c3); st != der::kOk) return FromDer(st);
  if (const auto st = seq.Take(der::kOctetString, &c2); st != der::kOk) return FromDer(st);
  if (const auto st = seq.End(); st != der::kOk) return FromDer(st);
  if (c3.size() != kDigestBytes) return kDerMalformed;
  if (c2.size() == 0 || c2.size() > kKdfMaxBytes) return kBadLength;
  if (!ec::IsValidPoint(parts->x, parts->y)) return kBadPoint;
  parts->c3 = c3.data();
  parts->c2 = c2.data();
  parts->length = c2.size();
  return kOk;
}

}  // namespace

Result ParseCiphertext(CipherForm form, const uint8_t* in, size_t n, CipherParts* parts) {
  if ((in == nullptr && n != 0) || parts == nullptr) return kBadArgument;
  if (form == CipherForm::kDer) return ParseDerCiphertext(in, n, parts);
  if (n == 0) return kBadLength;
  const size_t c1 = in[0] == 0x04 ? kPublicKeyBytes : (in[0] == 0x02 || in[0] == 0x03) ? 1 + kCoordBytes : 0;
  if (c1 == 0) return kBadPoint;
  if (n < c1 + kDigestBytes + 1 || n - c1 - kDigestBytes > kKdfMaxBytes) return kBadLength;
  uint8_t xy[2 * kCoordBytes];
  if (const Result rc = ReadPoint(in, c1, xy); rc != kOk) return rc;
  std::memcpy(parts->x, xy, kCoordBytes);
  std::memcpy(parts->y, xy + kCoordBytes, kCoordBytes);
  parts->length = n - c1 - kDigestBytes;
  if (form == CipherForm::kC1C3C2) {
    parts->c3 = in + c1;
    parts->c2 = in + c1 + kDigestBytes;
  } else {
    parts->c2 = in + c1;
    parts->c3 = in + c1 + parts->length;
  }
  return kOk;
}

size_t CiphertextSize(CipherForm form, const uint8_t x[32], const uint8_t y[32], size_t length) {
  if (form != CipherForm::kDer) return kRawOverhead + length;
  return der::ElementSize(DerContentSize(x, y, length));
}

size_t MaxCiphertextSize(CipherForm form, size_t length) {
  if (form != CipherForm::kDer) return kRawOverhead + length;
  const uint8_t top[kCoordBytes] = {0x80};
  return der::ElementSize(DerContentSize(top, top, length));
}

void WriteCiphertext(CipherForm form, const uint8_t x[32], const uint8_t y[32], const uint8_t c3[32], const uint8_t* c2,
                     size_t length, uint8_t* out) {
  if (form == CipherForm::kDer) {
    out = der::PutHeader(out, der::kSequence, DerContentSize(x, y, length));
    out = der::PutUnsigned(out, x, kCoordBytes);
    out = der::PutUnsigned(out, y, kCoordBytes);
    out = der::PutElement(out, der::kOctetString, c3, kDigestBytes);
    der::PutElement(out, der::kOctetString, c2, length);
    return;
  }
  *out++ = 0x04;
  std::memcpy(out, x, kCoordBytes);
  std::memcpy(out + kCoordBytes, y, kCoordBytes);
  out += 2 * kCoordBytes;
  if (form == CipherForm::kC1C3C2) {
    std::memcpy(out, c3, kDigestBytes);
    std::memcpy(out + kDigestBytes, c2, length);
  } else {
    std::memcpy(out, c2, length);
    std::memcpy(out + length, c3, kDigestBytes);
  }
}

// ---- Encryption -------------------------------------------------------------

Result EncryptParts(const uint8_t pxy[64], const uint8_t* message, size_t length, const uint8_t* fixed_k,
                    uint8_t x1[32], uint8_t y1[32], uint8_t c3[32], uint8_t* c2) {
  if (length == 0 || length > kKdfMaxBytes) return kBadLength;
  // The key stream goes straight into C2's place and the message is xored
  // onto it there.
  Wiped<Scalar> k;
  Wiped<std::array<uint8_t, kPublicKeyBytes>> w;  // 0x04 || x2 || y2, for C3
  uint8_t* wp = w.get().data();
  wp[0] = 0x04;
  for (;;) {
    if (fixed_k != nullptr) {
      std::memcpy(k.get().data(), fixed_k, kCoordBytes);
      VEMO_CT_SECRET(k.get().data(), kCoordBytes);
      if (!ct::Public(ec::ScalarInSignRange(k.get().data()))) return kBadArgument;
    } else if (!RandomScalar(k.get().data())) {
      return kRandomFailed;
    }
    // k is in [1, n - 2] and the point of prime order n: neither k*G nor
    // k*PB is the point at infinity.
    ec::MulBase(k.get().data(), x1, y1);
    ec::MulPoint(k.get().data(), pxy, pxy + kCoordBytes, wp + 1, wp + 1 + kCoordBytes);
    KdfStandard(wp + 1, c2, length);
    // An all-zero key stream would leave M in the clear; whether one was
    // hit is a public retry.
    if (!ct::Public(AllZero(c2, length))) break;
    if (fixed_k != nullptr) {
      SecureWipe(c2, length);
      return kBadArgument;
    }
  }
  // C1 is sent in the clear.
  VEMO_CT_PUBLIC(x1, kCoordBytes);
  VEMO_CT_PUBLIC(y1, kCoordBytes);
  HashC3(wp, message, length, c3);
  XorBytes(c2, c2, message, length);
  // C2 and C3 are the ciphertext, sent in the clear.
  VEMO_CT_PUBLIC(c2, length);
  VEMO_CT_PUBLIC(c3, kDigestBytes);
  return kOk;
}

Result DecryptParts(const uint8_t d_bytes[32], const CipherParts& parts, uint8_t* out) {
  const size_t len = parts.length;
  if (len == 0 || len > kKdfMaxBytes) return kBadLength;
  Wiped<Scalar> d;
  std::memcpy(d.get().data(), d_bytes, kCoordBytes);
  VEMO_CT_SECRET(d.get().data(), kCoordBytes);
  Wiped<std::array<uint8_t, kPublicKeyBytes>> w;  // 0x04 || x2 || y2
  uint8_t* wp = w.get().data();
  wp[0] = 0x04;
  // Infinity comes only from d = 0 mod n, which the result code reports.
  if (!ct::Public(ec::MulPoint(d.get().data(), parts.x, parts.y, wp + 1, wp + 1 + kCoordBytes))) {
    return kBadPrivateKey;
  }
  ScratchBytes m(len);
  if (!m) return kBadLength;
  KdfStandard(wp + 1, m.data(), len);
  const bool zero_stream = AllZero(m.data(), len);
  XorBytes(m.data(), m.data(), parts.c2, len);
  uint8_t u[kDigestBytes];
  HashC3(wp, m.data(), len, u);
  // Both tests together; only the outcome, which the result reports, is
  // made public.
  const bool mismatch = !ct::Equal(u, parts.c3, kDigestBytes);
  SecureWipe(u, sizeof u);
  if (ct::Public(zero_stream | mismatch)) return kDecryptFailed;
  // The message goes to the caller, who asked for it.
  VEMO_CT_PUBLIC(m.data(), len);
  std::memcpy(out, m.data(), len);
  return kOk;
}

// ---- Signatures -------------------------------------------------------------

Result SignDigest(const uint8_t d_bytes[32], const uint8_t e[32], const uint8_t* fixed_k, uint8_t rs[64]) {
  Wiped<Scalar> d, inv, k, x1, y1, rd, diff;
  std::memcpy(d.get().data(), d_bytes, kCoordBytes);
  VEMO_CT_SECRET(d.get().data(), kCoordBytes);
  // 1 <= d <= n - 2: whether the key can sign is what the result tells.
  if (!ct::Public(ec::ScalarInSignRange(d.get().data()))) return kBadPrivateKey;
  {
    Wiped<Scalar> one_plus_d;
    Scalar one{};
    one[kCoordBytes - 1] = 1;
    ec::ScalarAdd(one.data(), d.get().data(), one_plus_d.get().data());
    ec::ScalarInv(one_plus_d.get().data(), inv.get().data());
  }
  Scalar r, s;
  for (;;) {
    if (fixed_k != nullptr) {
      std::memcpy(k.get().data(), fixed_k, kCoordBytes);
      VEMO_CT_SECRET(k.get().data(), kCoordBytes);
      if (!ct::Public(ec::ScalarInSignRange(k.get().data()))) return kBadArgument;
    } else if (!RandomScalar(k.get().data())) {
      return kRandomFailed;
    }
    ec::MulBase(k.get().data(), x1.get().data(), y1.get().data());
    // r = (e + x1) mod n is part of the signature.
    ec::ScalarAdd(e, x1.get().data(), r.data());
    VEMO_CT_PUBLIC(r.data(), r.size());
    bool retry = AllZero(r.data(), kCoordBytes);
    if (!retry) {
      // r + k = n asks for a new k; only that rare retry is made public.
      Wiped<Scalar> r_plus_k;
      ec::ScalarAdd(r.data(), k.get().data(), r_plus_k.get().data());
      retry = ct::Public(ec::ScalarIsZero(r_plus_k.get().data()));
    }
    if (!retry) {
      ec::ScalarMul(r.data(), d.get().data(), rd.get().data());
      ec::ScalarSub(k.get().data(), rd.get().data(), diff.get().data());
      ec::ScalarMul(inv.get().data(), diff.get().data(), s.data());
      VEMO_CT_PUBLIC(s.data(), s.size());
      retry = AllZero(s.data(), kCoordBytes);
    }
    if (!retry) break;
    if (fixed_k != nullptr) return kBadArgument;
  }
  std::memcpy(rs, r.data(), kCoordBytes);
  std::memcpy(rs + kCoordBytes, s.data(), kCoordBytes);
  return kOk;
}

Result VerifyDigest(const uint8_t public_key[65], const uint8_t e[32], const uint8_t rs[64]) {
  const uint8_t* r = rs;
  const uint8_t* s = rs + kCoordBytes;
  const uint8_t* xa = public_key + 1;
  const uint8_t* ya = public_key + 1 + kCoordBytes;
  if (!ec::IsValidPoint(xa, ya)) return kBadPublicKey;
  if (AllZero(r, kCoordBytes) || !BelowOrder(r)) return kSignatureInvalid;
  if (AllZero(s, kCoordBytes) || !BelowOrder(s)) return kSignatureInvalid;
  Scalar t;
  ec::ScalarAdd(r, s, t.data());
  if (AllZero(t.data(), kCoordBytes)) return kSignatureInvalid;
  Scalar x1;
  if (!ec::MulBaseAddVartime(s, t.data(), xa, ya, x1.data())) return kSignatureInvalid;
  Scalar big_r;
  ec::ScalarAdd(e, x1.data(), big_r.data());
  return std::memcmp(big_r.data(), r, kCoordBytes) == 0 ? kOk : kSignatureInvalid;
}

size_t SignatureDerSize(const uint8_t rs[64]) {
  return der::ElementSize(der::ElementSize(der::UnsignedContentSize(rs, kCoordBytes)) +
                          der::ElementSize(der::UnsignedContentSize(rs + kCoordBytes, kCoordBytes)));
}

void WriteSignatureDer(const uint8_t rs[64], uint8_t* out) {
  const size_t content = SignatureDerSize(rs) - der::HeaderSize(0);
  // The SEQUENCE's content is under 128 bytes: a two-byte header.
  out = der::PutHeader(out, der::kSequence, content);
  out = der::PutUnsigned(out, rs, kCoordBytes);
  der::PutUnsigned(out, rs + kCoordBytes, kCoordBytes);
}

Result ReadSignatureDer(const uint8_t* in, size_t n, uint8_t rs[64]) {
  if (in == nullptr && n != 0) return kBadArgument;
  der::Reader all(in, n), seq;
  if (const auto st = all.Take(der::kSequence, &seq); st != der::kOk) return FromDer(st);
  if (const auto st = all.End(); st != der::kOk) return FromDer(st);
  if (const auto st = seq.TakeUnsigned(rs, kCoordBytes); st != der::kOk) return FromDer(st);
  if (const auto st = seq.TakeUnsigned(rs + kCoordBytes, kCoordBytes); st != der::kOk) return FromDer(st);
  return FromDer(seq.End());
}

}  // namespace vemo::sm2::standard
