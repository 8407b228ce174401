// vemo sm2 pub and vemo sm2 key export | import: SM2 keys between the
// library's key text (Base64 of 0x04 || X || Y, or of the 32-byte private
// scalar) and the standard encodings that other tools read:
//
//   public:  SubjectPublicKeyInfo { id-ecPublicKey, SM2 curve 1.2.156.10197.1.301 }
//   private: PKCS#8 PrivateKeyInfo holding an ECPrivateKey (version 1, the
//            scalar, and the public key), the same algorithm identifier
//   either as PEM ("PUBLIC KEY", "PRIVATE KEY") or DER, or as raw hex.
//
// The DER is written and read here, so that it works whatever the OpenSSL
// underneath knows of SM2. The public key of a private key comes from the
// library's own curve code.
#include <vemo_encrypt.h>

#include <cctype>
#include <cstring>

#include "cli.h"
#include "sm2/curve/curve.h"

namespace vemo_cli {

namespace {

constexpr size_t kPublicKeySize = 65;
constexpr size_t kPrivateKeySize = 32;

// DER of the two object identifiers.
const unsigned char kEcPublicKeyOid[] = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
const unsigned char kSm2CurveOid[] = {0x06, 0x08, 0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x82, 0x2d};

Bytes Raw(const unsigned char* p, size_t n) { return Bytes(reinterpret_cast<const char*>(p), n); }

Bytes Length(size_t n) {
  if (n < 0x80) return Bytes(1, static_cast<char>(n));
  if (n < 0x100) return Bytes{static_cast<char>(0x81), static_cast<char>(n)};
  return Bytes{static_cast<char>(0x82), static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
}

Bytes Tlv(unsigned char tag, const Bytes& content) {
  return Bytes(1, static_cast<char>(tag)) + Length(content.size()) + content;
}

Bytes AlgorithmIdentifier() {
  return Tlv(0x30, Raw(kEcPublicKeyOid, sizeof kEcPublicKeyOid) + Raw(kSm2CurveOid, sizeof kSm2CurveOid));
}

Bytes PublicKeyInfo(const Bytes& point) { return Tlv(0x30, AlgorithmIdentifier() + Tlv(0x03, Bytes(1, '\0') + point)); }

Secret PrivateKeyInfo(const Secret& scalar, const Bytes& point) {
  Secret ec(
      Tlv(0x30, Tlv(0x02, Bytes(1, '\1')) + Tlv(0x04, scalar.bytes()) + Tlv(0xa1, Tlv(0x03, Bytes(1, '\0') + point))));
  return Secret(Tlv(0x30, Tlv(0x02, Bytes(1, '\0')) + AlgorithmIdentifier() + Tlv(0x04, ec.bytes())));
}

// ---- a small DER reader -------------------------------------------------------

struct Der {
  const unsigned char* p;
  size_t n;
};

// Takes the next element with the given tag from `in`; false when it is not
// there or its length does not fit.
bool Take(Der& in, unsigned char tag, Der& content) {
  if (in.n < 2 || in.p[0] != tag) return false;
  size_t header = 2;
  size_t length = in.p[1];
  if (length & 0x80) {
    const size_t bytes = length & 0x7f;
    if (bytes == 0 || bytes > 2 || in.n < 2 + bytes) return false;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = length << 8 | in.p[2 + i];
    header += bytes;
  }
  if (length > in.n - header) return false;
  content = {in.p + header, length};
  in.p += header + length;
  in.n -= header + length;
  return true;
}

bool Is(const Der& d, const unsigned char* der, size_t n) {
  return d.n + 2 == n && std::memcmp(d.p, der + 2, d.n) == 0;
}

// id-ecPublicKey with the SM2 curve, or the SM2 identifier alone (as some
// older writers put it).
bool TakeSm2Algorithm(Der& in) {
  Der alg, oid;
  if (!Take(in, 0x30, alg) || !Take(alg, 0x06, oid)) return false;
  if (Is(oid, kSm2CurveOid, sizeof kSm2CurveOid)) return true;
  if (!Is(oid, kEcPublicKeyOid, sizeof kEcPublicKeyOid)) return false;
  Der curve;
  return Take(alg, 0x06, curve) && Is(curve, kSm2CurveOid, sizeof kSm2CurveOid);
}

bool ParsePublicKeyInfo(Der in, Bytes& point) {
  Der spki, bits;
  if (!Take(in, 0x30, spki) || in.n != 0 || !TakeSm2Algorithm(spki) || !Take(spki, 0x03, bits) || spki.n != 0) {
    return false;
  }
  if (bits.n != 1 + kPublicKeySize || bits.p[0] != 0) return false;
  point = Raw(bits.p + 1, kPublicKeySize);
  return true;
}

// An ECPrivateKey (SEC 1): version 1, the scalar, optional curve and public key.
bool ParseEcPrivateKey(Der in, Secret& scalar, bool need_curve) {
  Der key, version, d;
  if (!Take(in, 0x30, key) || !Take(key, 0x02, version) || version.n != 1 || version.p[0] != 1 || !Take(key, 0x04, d)) {
    return false;
  }
  Der params;
  if (key.n && key.p[0] == 0xa0) {
    Der oid;
    if (!Take(key, 0xa0, params) || !Take(params, 0x06, oid) || !Is(oid, kSm2CurveOid, sizeof kSm2CurveOid)) {
      return false;
    }
  } else if (need_curve) {
    return false;
  }
  if (d.n > kPrivateKeySize) return false;
  // Left-padded to 32 bytes, as writers may drop leading zeros.
  scalar.bytes().assign(kPrivateKeySize - d.n, '\0');
  scalar.bytes().append(reinterpret_cast<const char*>(d.p), d.n);
  return true;
}

bool ParsePrivateKeyInfo(Der in, Secret& scalar) {
  Der info, version, octets;
  if (!Take(in, 0x30, info) || in.n != 0 || !Take(info, 0x02, version) || version.n != 1 || version.p[0] != 0 ||
      !TakeSm2Algorithm(info) || !Take(info, 0x04, octets)) {
    return false;
  }
  return ParseEcPrivateKey(octets, scalar, false);
}

// ---- PEM ----------------------------------------------------------------------

Bytes Pem(const std::string& label, const Bytes& der) {
  const std::string text = ToBase64(der);
  Bytes out = "-----BEGIN " + label + "-----\n";
  for (size_t i = 0; i < text.size(); i += 64) out += text.substr(i, 64) + "\n";
  out += "-----END " + label + "-----\n";
  return out;
}

// The body of the first PEM block with the given label; false if none.
bool PemBody(const Bytes& text, const std::string& label, Bytes& der, const std::string& what) {
  const std::string begin = "-----BEGIN " + label + "-----";
  const std::string end = "-----END " + label + "-----";
  const size_t b = text.find(begin);
  if (b == Bytes::npos) return false;
  const size_t e = text.find(end, b);
  if (e == Bytes::npos) Fail(what + ": PEM block without its END line");
  der = ParseBase64(text.substr(b + begin.size(), e - b - begin.size()), what);
  return true;
}

// ---- keys ---------------------------------------------------------------------

bool ValidPoint(const Bytes& point) {
  return point.size() == kPublicKeySize && point[0] == 0x04 &&
         vemo::sm2::ec::IsValidPoint(U8(point) + 1, U8(point) + 33);
}

// A private key of the library is a scalar d with 1 <= d <= n - 2.
bool ValidScalar(const Secret& d) { return d.size() == kPrivateKeySize && vemo::sm2::ec::ScalarInSignRange(d.data()); }

Bytes PublicOf(const Secret& d) {
  unsigned char point[kPublicKeySize];
  point[0] = 0x04;
  if (!vemo::sm2::ec::MulBase(d.data(), point + 1, point + 33)) Fail("the private key is zero");
  return Raw(point, sizeof point);
}

bool LooksHex(const Bytes& text) {
  bool any = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    any = true;
  }
  return any;
}

// Key text (which may well start with "0", the DER SEQUENCE byte).
bool LooksBase64(const Bytes& text) {
  for (char c : text) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=' || c == '\n' ||
                    c == '\r' || c == ' ' || c == '\t';
    if (!ok) return false;
  }
  return true;
}

struct ImportedKey {
  bool is_private = false;
  Bytes point;
  Secret scalar;
};

// Reads a key in any of the forms that export writes, the library's key
// text, or SEC 1 PEM ("EC PRIVATE KEY", or "SM2 PRIVATE KEY" as `openssl ec`
// labels it).
ImportedKey ReadAnyKey(const std::string& path) {
  const std::string what = DisplayName(path);
  Secret text(ReadInput(path, 1 << 16));
  const Bytes& t = text.bytes();
  ImportedKey key;
  Secret der;
  if (t.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != Bytes::npos) {
    Fail(what + " holds a password-protected private key; decrypt it first (openssl pkey -in KEY -out PLAIN)");
  }
  if (PemBody(t, "PUBLIC KEY", der.bytes(), what)) {
    if (!ParsePublicKeyInfo({der.data(), der.size()}, key.point)) Fail(what + " holds no SM2 public key");
  } else if (PemBody(t, "PRIVATE KEY", der.bytes(), what)) {
    if (!ParsePrivateKeyInfo({der.data(), der.size()}, key.scalar)) Fail(what + " holds no SM2 private key");
    key.is_private = true;
  } else if (PemBody(t, "EC PRIVATE KEY", der.bytes(), what) || PemBody(t, "SM2 PRIVATE KEY", der.bytes(), what)) {
    if (!ParseEcPrivateKey({der.data(), der.size()}, key.scalar, true)) Fail(what + " holds no SM2 private key");
    key.is_private = true;
  } else if (LooksHex(t)) {
    Secret raw(ParseHex(t, what));
    if (raw.size() == kPrivateKeySize) {
      key.scalar = std::move(raw);
      key.is_private = true;
    } else if (raw.size() == kPublicKeySize) {
      key.point = raw.bytes();
    } else if (raw.size() == kPublicKeySize - 1) {
      key.point = "\x04" + raw.bytes();
    } else {
      Fail(what + ": " + std::to_string(raw.size()) +
           " bytes of hex; an SM2 key is 32 (private), 65 (04 || X || Y) or 64 (X || Y)");
    }
  } else if (!t.empty() && t[0] == 0x30 && !LooksBase64(t)) {
    if (ParsePublicKeyInfo({text.data(), text.size()}, key.point)) {
    } else if (ParsePrivateKeyInfo({text.data(), text.size()}, key.scalar) ||
               ParseEcPrivateKey({text.data(), text.size()}, key.scalar, true)) {
      key.is_private = true;
    } else {
      Fail(what + ": DER that is no SM2 SubjectPublicKeyInfo, PKCS#8 or EC private key");
    }
  } else {
    // The library's key text.
    Secret raw;
    try {
      raw = Secret(ParseBase64(t, what));
    } catch (const Failure&) {
      Fail(what + " holds no SM2 key in a form known here (PEM, DER, hex or key text)");
    }
    if (raw.size() == kPrivateKeySize) {
      key.scalar = std::move(raw);
      key.is_private = true;
    } else if (raw.size() == kPublicKeySize) {
      key.point = raw.bytes();
    } else {
      Fail(what + " holds no SM2 key in a form known here (PEM, DER, hex or key text)");
    }
  }
  if (key.is_private) {
    if (!ValidScalar(key.scalar)) Fail(what + ": the private key is out of range (1 to n - 2)");
    key.point = PublicOf(key.scalar);
  } else if (!ValidPoint(key.point)) {
    Fail(what + ": the public key is not a point on the SM2 curve");
  }
  return key;
}

struct ExportArgs {
  std::string in;
  std::string out = "-";
  std::string format = "pem";
  bool force = false;
};

void Export(const ExportArgs& args) {
  ImportedKey key = ReadAnyKey(args.in);
  if (!key.is_private) {
    Bytes der = PublicKeyInfo(key.point);
    WriteOutput(args.out, args.format == "pem"   ? Pem("PUBLIC KEY", der)
                          : args.format == "der" ? der
                                                 : ToHex(key.point) + "\n");
    return;
  }
  RefuseExisting(args.out, args.force);
  Secret der = PrivateKeyInfo(key.scalar, key.point);
  Secret out(args.format == "pem"   ? Pem("PRIVATE KEY", der.bytes())
             : args.format == "der" ? der.bytes()
                                    : ToHex(key.scalar.bytes()) + "\n");
  WriteOutput(args.out, out.bytes(), /*secret=*/true, /*replace=*/args.force);
}

struct ImportArgs {
  std::string in = "-";
  std::string out = "-";
  bool force = false;
};

void Import(const ImportArgs& args) {
  ImportedKey key = ReadAnyKey(args.in);
  if (!key.is_private) {
    WriteOutput(args.out, ToBase64(key.point) + "\n");
    return;
  }
  RefuseExisting(args.out, args.force);
  Secret text(ToBase64(key.scalar.bytes()) + "\n");
  WriteOutput(args.out, text.bytes(), /*secret=*/true, /*replace=*/args.force);
}

struct PubArgs {
  std::string priv;
  std::string out = "-";
};

void Pub(const PubArgs& args) {
  ImportedKey key = ReadAnyKey(args.priv);
  if (!key.is_private) Fail(DisplayName(args.priv) + " holds a public key, not a private one");
  WriteOutput(args.out, ToBase64(key.point) + "\n");
}

}  // namespace

Bytes Sm2PublicKeyOf(const Secret& scalar) { return PublicOf(scalar); }

void AddSm2KeyCommands(CLI::App* group) {
  auto pa = std::make_shared<PubArgs>();
  auto* pub = group->add_subcommand("pub", "the public key text of a private key");
  pub->add_option("--priv", pa->priv, "the private key (key text, PEM, DER or hex)")->required()->type_name("FILE");
  pub->add_option("--out", pa->out, "the public key text (default: standard output)")->type_name("FILE");
  pub->callback([pa] { Pub(*pa); });

  auto* key = group->add_subcommand("key", "SM2 keys to and from the standard encodings");
  key->require_subcommand(1);
  auto ea = std::make_shared<ExportArgs>();
  auto* exp = key->add_subcommand(
      "export", "key text to SubjectPublicKeyInfo or PKCS#8 (id-ecPublicKey, SM2 curve), PEM or DER, or to raw hex");
  exp->add_option("--in", ea->in, "the key (public or private key text, or any form import reads)")
      ->required()
      ->type_name("FILE");
  exp->add_option("--out", ea->out, "the encoded key (default: standard output); a private one is created mode 0600")
      ->type_name("FILE");
  exp->add_option("--format", ea->format, "pem (the default), der, or hex (04 || X || Y, or the 32-byte scalar)")
      ->type_name("pem|der|hex")
      ->transform(CLI::IsMember({"pem", "der", "hex"}, CLI::ignore_case));
  exp->add_flag("--force", ea->force, "replace an existing private-key file");
  exp->callback([ea] { Export(*ea); });

  auto ia = std::make_shared<ImportArgs>();
  auto* imp = key->add_subcommand(
      "import", "a key in PEM, DER (SubjectPublicKeyInfo, PKCS#8, EC private key) or hex to key text");
  imp->add_option("--in", ia->in, "the key (default: standard input)")->type_name("FILE");
  imp->add_option("--out", ia->out, "the key text (default: standard output); a private one is created mode 0600")
      ->type_name("FILE");
  imp->add_flag("--force", ia->force, "replace an existing private-key file");
  imp->callback([ia] { Import(*ia); });
}

}  // namespace vemo_cli
