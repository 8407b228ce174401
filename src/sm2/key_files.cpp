// SM2 key files, read and written with the strict DER reader. The private
// scalar is copied in and out of the structures, never examined, and every
// buffer that holds it (the DER of a private key, its PEM body, decoded
// text) is wiped when it goes.
#include "sm2/key_files.h"

#include <array>
#include <cstring>
#include <string>

#include "codec/base64.h"
#include "codec/der.h"
#include "frame/ct.h"
#include "frame/wipe.h"
#include "sm2/curve/curve.h"
#include "sm2/sm2.h"

namespace vemo::sm2::keys {

namespace {

constexpr uint8_t kEcPublicKeyOid[] = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr uint8_t kSm2CurveOid[] = {0x06, 0x08, 0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x82, 0x2d};
constexpr uint8_t kVersion0[] = {0x02, 0x01, 0x00};
constexpr uint8_t kVersion1[] = {0x02, 0x01, 0x01};

constexpr size_t kMaxKeyInput = 1 << 16;
constexpr size_t kPointBits = 1 + kPublicKeyBytes;  // BIT STRING content: unused bits, point

// ---- Sizes --------------------------------------------------------------------

constexpr size_t Element(size_t n) { return (n < 0x80 ? 2 : n < 0x100 ? 3 : 4) + n; }
constexpr size_t kAlgorithm = Element(sizeof kEcPublicKeyOid + sizeof kSm2CurveOid);
constexpr size_t kSpkiContent = kAlgorithm + Element(kPointBits);
constexpr size_t kEcKeyContent = sizeof kVersion1 + Element(kPrivateKeyBytes) + Element(Element(kPointBits));
constexpr size_t kSec1Content = kEcKeyContent + Element(sizeof kSm2CurveOid);
constexpr size_t kPkcs8Content = sizeof kVersion0 + kAlgorithm + Element(Element(kEcKeyContent));

size_t DerSize(FileKind kind) {
  switch (kind) {
    case FileKind::kSpki:
      return Element(kSpkiContent);
    case FileKind::kPkcs8:
      return Element(kPkcs8Content);
    case FileKind::kSec1:
      return Element(kSec1Content);
  }
  return 0;
}

const char* PemLabel(FileKind kind) {
  switch (kind) {
    case FileKind::kSpki:
      return "PUBLIC KEY";
    case FileKind::kPkcs8:
      return "PRIVATE KEY";
    case FileKind::kSec1:
      return "EC PRIVATE KEY";
  }
  return "";
}

// ---- Writing ------------------------------------------------------------------

uint8_t* PutBytes(uint8_t* at, const uint8_t* p, size_t n) {
  std::memcpy(at, p, n);
  return at + n;
}

uint8_t* PutAlgorithm(uint8_t* at) {
  at = der::PutHeader(at, der::kSequence, sizeof kEcPublicKeyOid + sizeof kSm2CurveOid);
  at = PutBytes(at, kEcPublicKeyOid, sizeof kEcPublicKeyOid);
  return PutBytes(at, kSm2CurveOid, sizeof kSm2CurveOid);
}

uint8_t* PutPointBits(uint8_t* at, const uint8_t* pub) {
  at = der::PutHeader(at, der::kBitString, kPointBits);
  *at++ = 0;
  return PutBytes(at, pub, kPublicKeyBytes);
}

uint8_t* PutEcPrivateKey(uint8_t* at, const Key& key, bool with_curve) {
  at = der::PutHeader(at, der::kSequence, with_curve ? kSec1Content : kEcKeyContent);
  at = PutBytes(at, kVersion1, sizeof kVersion1);
  at = der::PutElement(at, der::kOctetString, key.d, kPrivateKeyBytes);
  if (with_curve) at = der::PutElement(at, der::kContext0, kSm2CurveOid, sizeof kSm2CurveOid);
  at = der::PutHeader(at, der::kContext1, Element(kPointBits));
  return PutPointBits(at, key.pub);
}

void PutDer(FileKind kind, const Key& key, uint8_t* at) {
  switch (kind) {
    case FileKind::kSpki:
      at = der::PutHeader(at, der::kSequence, kSpkiContent);
      at = PutAlgorithm(at);
      PutPointBits(at, key.pub);
      return;
    case FileKind::kPkcs8:
      at = der::PutHeader(at, der::kSequence, kPkcs8Content);
      at = PutBytes(at, kVersion0, sizeof kVersion0);
      at = PutAlgorithm(at);
      at = der::PutHeader(at, der::kOctetString, Element(kEcKeyContent));
      PutEcPrivateKey(at, key, false);
      return;
    case FileKind::kSec1:
      PutEcPrivateKey(at, key, true);
      return;
  }
}

// The Base64 character of a 6-bit value by arithmetic, without a table
// lookup or a branch on the (possibly secret) value: 'A' + v, moved by the
// distance to the next run of the alphabet for each boundary v passes.
inline uint32_t Gt(uint32_t v, uint32_t b) { return (b - v) >> 31; }
inline uint8_t Base64Char(uint32_t v) {
  return static_cast<uint8_t>('A' + v + 6 * Gt(v, 25) - 75 * Gt(v, 51) - 15 * Gt(v, 61) + 3 * Gt(v, 62));
}

// Base64 of n bytes in lines of 64 characters, each ended by "\n"; returns
// the position after it.
uint8_t* PutBase64Lines(uint8_t* at, const uint8_t* p, size_t n) {
  size_t column = 0;
  auto put = [&](uint8_t c) {
    *at++ = c;
    if (++column == 64) {
      *at++ = '\n';
      column = 0;
    }
  };
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t g = uint32_t{p[i]} << 16 | uint32_t{p[i + 1]} << 8 | p[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) put(Base64Char((g >> shift) & 63));
  }
  if (const size_t rest = n - i; rest != 0) {
    const uint32_t g = uint32_t{p[i]} << 16 | (rest == 2 ? uint32_t{p[i + 1]} << 8 : 0);
    put(Base64Char(g >> 18));
    put(Base64Char((g >> 12) & 63));
    put(rest == 2 ? Base64Char((g >> 6) & 63) : '=');
    put('=');
  }
  if (column != 0) *at++ = '\n';
  return at;
}

size_t Base64LinesSize(size_t n) {
  const size_t chars = (n + 2) / 3 * 4;
  return chars + (chars + 63) / 64;
}

// ---- Reading ------------------------------------------------------------------

// id-ecPublicKey with the SM2 curve, or the SM2 curve identifier alone (as
// some older writers put it).
Result TakeSm2Algorithm(der::Reader& in) {
  der::Reader alg;
  if (const auto st = in.Take(der::kSequence, &alg); st != der::kOk) return standard::FromDer(st);
  if (alg.TakeExact(kSm2CurveOid, sizeof kSm2CurveOid) == der::kOk) {
    return alg.empty() || alg.PeekTag() == 0x05 ? kOk : kBadKeyFile;
  }
  if (alg.TakeExact(kEcPublicKeyOid, sizeof kEcPublicKeyOid) != der::kOk) return kBadKeyFile;
  if (alg.TakeExact(kSm2CurveOid, sizeof kSm2CurveOid) != der::kOk) return kBadKeyFile;
  return alg.empty() ? kOk : kDerMalformed;
}

Result ReadPointBits(der::Reader& in, uint8_t pub[65]) {
  der::Reader bits;
  if (const auto st = in.Take(der::kBitString, &bits); st != der::kOk) return standard::FromDer(st);
  if (bits.size() < 2 || bits.data()[0] != 0) return kBadPublicKey;
  uint8_t xy[2 * kCoordBytes];
  if (standard::ReadPoint(bits.data() + 1, bits.size() - 1, xy) != kOk) return kBadPublicKey;
  pub[0] = 0x04;
  std::memcpy(pub + 1, xy, sizeof xy);
  return kOk;
}

Result ParseSpki(const uint8_t* p, size_t n, Key* key) {
  der::Reader all(p, n), spki;
  if (const auto st = all.Take(der::kSequence, &spki); st != der::kOk) return standard::FromDer(st);
  if (const auto st = all.End(); st != der::kOk) return standard::FromDer(st);
  if (const Result rc = TakeSm2Algorithm(spki); rc != kOk) return rc;
  if (const Result rc = ReadPointBits(spki, key->pub); rc != kOk) return rc;
  if (const auto st = spki.End(); st != der::kOk) return standard::FromDer(st);
  key->is_private = false;
  return kOk;
}

// An ECPrivateKey (SEC 1): version 1, the scalar, the curve (required when
// no algorithm identifier names it), the public key (optional; derived
// from the scalar either way).
Result ParseEcPrivateKey(const uint8_t* p, size_t n, Key* key, bool need_curve) {
  der::Reader all(p, n), seq, d;
  if (const auto st = all.Take(der::kSequence, &seq); st != der::kOk) return standard::FromDer(st);
  if (const auto st = all.End(); st != der::kOk) return standard::FromDer(st);
  if (const auto st = seq.TakeExact(kVersion1, sizeof kVersion1); st != der::kOk) {
    return st == der::kBadValue ? kBadKeyFile : standard::FromDer(st);
  }
  if (const auto st = seq.Take(der::kOctetString, &d); st != der::kOk) return standard::FromDer(st);
  if (d.size() == 0 || d.size() > kPrivateKeyBytes) return kBadPrivateKey;
  if (seq.PeekTag() == der::kContext0) {
    der::Reader params;
    seq.Take(der::kContext0, &params);
    if (params.TakeExact(kSm2CurveOid, sizeof kSm2CurveOid) != der::kOk || !params.empty()) return kBadKeyFile;
  } else if (need_curve) {
    return kBadKeyFile;
  }
  if (seq.PeekTag() == der::kContext1) {
    der::Reader pub;
    seq.Take(der::kContext1, &pub);
    // The stored public key is checked to be a point, then replaced by the
    // one derived from d.
    uint8_t stored[kPublicKeyBytes];
    if (const Result rc = ReadPointBits(pub, stored); rc != kOk) return rc;
  }
  if (const auto st = seq.End(); st != der::kOk) return standard::FromDer(st);
  // Left-padded to 32 bytes: writers may drop leading zeros.
  std::memset(key->d, 0, kPrivateKeyBytes - d.size());
  std::memcpy(key->d + kPrivateKeyBytes - d.size(), d.data(), d.size());
  key->is_private = true;
  return kOk;
}

Result ParsePkcs8(const uint8_t* p, size_t n, Key* key) {
  der::Reader all(p, n), info, octets;
  if (const auto st = all.Take(der::kSequence, &info); st != der::kOk) return standard::FromDer(st);
  if (const auto st = all.End(); st != der::kOk) return standard::FromDer(st);
  if (const auto st = info.TakeExact(kVersion0, sizeof kVersion0); st != der::kOk) {
    return st == der::kBadValue ? kBadKeyFile : standard::FromDer(st);
  }
  if (const Result rc = TakeSm2Algorithm(info); rc != kOk) return rc;
  if (const auto st = info.Take(der::kOctetString, &octets); st != der::kOk) return standard::FromDer(st);
  // Attributes ([0]) may follow; they say nothing about the key.
  if (info.PeekTag() == der::kContext0) {
    der::Reader attributes;
    info.Take(der::kContext0, &attributes);
  }
  if (const auto st = info.End(); st != der::kOk) return standard::FromDer(st);
  return ParseEcPrivateKey(octets.data(), octets.size(), key, false);
}

// DER of any of the three kinds, told apart by their structure.
Result ParseDer(const uint8_t* p, size_t n, Key* key) {
  der::Reader all(p, n), seq;
  if (const auto st = all.Take(der::kSequence, &seq); st != der::kOk) return standard::FromDer(st);
  if (seq.PeekTag() == der::kSequence) return ParseSpki(p, n, key);
  if (seq.size() >= 3 && std::memcmp(seq.data(), kVersion0, 3) == 0) return ParsePkcs8(p, n, key);
  if (seq.size() >= 3 && std::memcmp(seq.data(), kVersion1, 3) == 0) return ParseEcPrivateKey(p, n, key, true);
  return kBadKeyFile;
}

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict Base64 of a text (or PEM body) into out.
bool DecodeBase64(const uint8_t* p, size_t n, SecureBytes& out) {
  StrictBase64Decoder decoder(n / 4 * 3 + 3);
  if (!decoder.Update(reinterpret_cast<const char*>(p), n) || !decoder.Finish()) return false;
  out.swap(decoder.out());
  return true;
}

const uint8_t* Find(const uint8_t* p, size_t n, const char* what) {
  const size_t w = std::strlen(what);
  for (size_t i = 0; i + w <= n; ++i) {
    if (std::memcmp(p + i, what, w) == 0) return p + i;
  }
  return nullptr;
}

// The body of the first PEM block with the given label, decoded; false
// when there is none, a Result through *rc when it is malformed.
bool PemBody(const uint8_t* p, size_t n, const char* label, SecureBytes& der, Result* rc) {
  const std::string begin = std::string("-----BEGIN ") + label + "-----";
  const std::string end = std::string("-----END ") + label + "-----";
  const uint8_t* b = Find(p, n, begin.c_str());
  if (b == nullptr) return false;
  const uint8_t* body = b + begin.size();
  const uint8_t* e = Find(body, static_cast<size_t>(p + n - body), end.c_str());
  *rc = e != nullptr && DecodeBase64(body, static_cast<size_t>(e - body), der) ? kOk : kBadKeyFile;
  return true;
}

Result FromRaw(const uint8_t* raw, size_t n, Key* key) {
  if (n == kPrivateKeyBytes) {
    std::memcpy(key->d, raw, kPrivateKeyBytes);
    key->is_private = true;
    return kOk;
  }
  uint8_t xy[2 * kCoordBytes];
  Result rc = kBadKeyFile;
  if (n == 2 * kCoordBytes) {
    uint8_t point[kPublicKeyBytes];
    point[0] = 0x04;
    std::memcpy(point + 1, raw, n);
    rc = standard::ReadPoint(point, sizeof point, xy);
  } else if (n == kPublicKeyBytes || n == 1 + kCoordBytes) {
    rc = standard::ReadPoint(raw, n, xy);
  } else {
    return kBadKeyFile;
  }
  if (rc != kOk) return kBadPublicKey;
  key->pub[0] = 0x04;
  std::memcpy(key->pub + 1, xy, sizeof xy);
  key->is_private = false;
  return kOk;
}

Result ReadAny(const uint8_t* p, size_t n, Key* key) {
  // DER (a SEQUENCE, 0x30) may hold any bytes, PEM armour lines among them:
  // the armour is looked for in text only.
  if (n == 0 || p[0] != der::kSequence) {
    if (Find(p, n, "-----BEGIN ENCRYPTED PRIVATE KEY-----") != nullptr) return kBadKeyFile;
    SecureBytes body;
    Result rc = kOk;
    if (PemBody(p, n, "PUBLIC KEY", body, &rc)) return rc != kOk ? rc : ParseSpki(body.data(), body.size(), key);
    if (PemBody(p, n, "PRIVATE KEY", body, &rc)) return rc != kOk ? rc : ParsePkcs8(body.data(), body.size(), key);
    if (PemBody(p, n, "EC PRIVATE KEY", body, &rc) || PemBody(p, n, "SM2 PRIVATE KEY", body, &rc)) {
      return rc != kOk ? rc : ParseEcPrivateKey(body.data(), body.size(), key, true);
    }
    if (Find(p, n, "-----BEGIN ") != nullptr) return kBadKeyFile;
  }
  // Hex: only hex digits and white space.
  bool hex = false, base64 = true;
  for (size_t i = 0; i < n; ++i) {
    if (IsSpace(p[i])) continue;
    if (HexValue(p[i]) < 0)
      hex = false, i = n;
    else
      hex = true;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/' || c == '=' || IsSpace(c);
    if (!ok) base64 = false;
  }
  if (hex) {
    SecureBytes raw;
    raw.reserve(n / 2 + 1);
    int high = -1;
    for (size_t i = 0; i < n; ++i) {
      if (IsSpace(p[i])) continue;
      const int v = HexValue(p[i]);
      if (high < 0) {
        high = v;
      } else {
        raw.push_back(static_cast<uint8_t>(high << 4 | v));
        high = -1;
      }
    }
    if (high >= 0) return kBadKeyFile;
    return FromRaw(raw.data(), raw.size(), key);
  }
  // DER (which may well start like key text: 0x30 is "0").
  if (n > 0 && p[0] == der::kSequence && !base64) return ParseDer(p, n, key);
  SecureBytes raw;
  if (!base64 || !DecodeBase64(p, n, raw)) return kBadKeyFile;
  if (raw.size() != kPrivateKeyBytes && raw.size() != kPublicKeyBytes) return kBadKeyFile;
  return FromRaw(raw.data(), raw.size(), key);
}

}  // namespace

Result ReadKey(const uint8_t* in, size_t n, Key* key) {
  if ((in == nullptr && n != 0) || key == nullptr) return kBadArgument;
  if (n > kMaxKeyInput) return kBadKeyFile;
  if (n == 0) return kBadKeyFile;
  Wiped<Key> read;
  if (const Result rc = ReadAny(in, n, &read.get()); rc != kOk) return rc;
  Key& k = read.get();
  if (k.is_private) {
    VEMO_CT_SECRET(k.d, kPrivateKeyBytes);
    // Whether the key is usable is what the result tells.
    if (!ct::Public(ec::ScalarInSignRange(k.d))) return kBadPrivateKey;
    k.pub[0] = 0x04;
    ec::MulBase(k.d, k.pub + 1, k.pub + 1 + kCoordBytes);
    VEMO_CT_PUBLIC(k.pub, kPublicKeyBytes);
  }
  *key = k;
  return kOk;
}

void WriteKeyText(const uint8_t* p, size_t n, uint8_t* out) {
  // Lines of 64 characters end with a line break: written in pieces of 48
  // bytes (64 characters) without them.
  for (size_t i = 0; i < n; i += 48) {
    const size_t piece = n - i < 48 ? n - i : 48;
    uint8_t* end = PutBase64Lines(out, p + i, piece);
    out = end - 1;  // over the line break
  }
}

size_t KeyFileSize(FileKind kind, bool pem) {
  const size_t der = DerSize(kind);
  if (!pem) return der;
  const size_t label = std::strlen(PemLabel(kind));
  return (11 + label + 5 + 1) + Base64LinesSize(der) + (9 + label + 5 + 1);
}

void WriteKeyFile(FileKind kind, bool pem, const Key& key, uint8_t* out) {
  if (!pem) {
    PutDer(kind, key, out);
    return;
  }
  Wiped<std::array<uint8_t, Element(kPkcs8Content)>> der;
  PutDer(kind, key, der.get().data());
  const std::string label = PemLabel(kind);
  const std::string begin = "-----BEGIN " + label + "-----\n";
  const std::string end = "-----END " + label + "-----\n";
  out = PutBytes(out, reinterpret_cast<const uint8_t*>(begin.data()), begin.size());
  out = PutBase64Lines(out, der.get().data(), DerSize(kind));
  PutBytes(out, reinterpret_cast<const uint8_t*>(end.data()), end.size());
}

}  // namespace vemo::sm2::keys
