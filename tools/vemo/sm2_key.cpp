// vemo sm2 pub and vemo sm2 key export | import: SM2 keys between the
// library's key text (Base64 of 0x04 || X || Y, or of the 32-byte private
// scalar) and the standard encodings that other tools read:
//
//   public:  SubjectPublicKeyInfo { id-ecPublicKey, SM2 curve 1.2.156.10197.1.301 }
//   private: PKCS#8 PrivateKeyInfo holding an ECPrivateKey, or the SEC 1
//            ECPrivateKey alone ("EC PRIVATE KEY")
//   either as PEM or DER, or as raw hex.
//
// Reading and writing are the library's (vemo_sm2_key_read and
// vemo_sm2_key_write), so the tool and programs that use the library read
// the same files the same way. Every SM2 command reads its keys through
// ReadSm2Key.
#include <vemo_encrypt.h>

#include <cctype>
#include <cstring>

#include "cli.h"

namespace vemo_cli {

namespace {

constexpr size_t kPublicKeySize = 65;
constexpr size_t kPrivateKeySize = 32;

bool LooksHex(const Bytes& text) {
  bool any = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    any = true;
  }
  return any;
}

size_t HexDigits(const Bytes& text) {
  size_t n = 0;
  for (char c : text) n += std::isxdigit(static_cast<unsigned char>(c)) ? 1 : 0;
  return n;
}

// The message for a refusal of vemo_sm2_key_read, from what the text looks
// like.
[[noreturn]] void KeyFailure(int32_t rc, const Bytes& t, const std::string& what, const char* expect) {
  switch (rc) {
    case VEMO_SM2_BAD_PRIVATE_KEY:
      Fail(what + ": the private key is out of range (1 to n - 2)");
    case VEMO_SM2_BAD_PUBLIC_KEY:
      Fail(what + ": the public key is not a point on the SM2 curve");
    case VEMO_SM2_DER_TRUNCATED:
      Fail(what + ": the key's DER ends early (truncated)");
    case VEMO_SM2_DER_MALFORMED:
    case VEMO_SM2_DER_BAD_INTEGER:
      Fail(what + ": DER that is no SM2 SubjectPublicKeyInfo, PKCS#8 or EC private key (not strict DER)");
    default:
      break;
  }
  if (t.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != Bytes::npos) {
    Fail(what + " holds a password-protected private key; decrypt it first (openssl pkey -in KEY -out PLAIN)");
  }
  if (t.find("-----BEGIN PUBLIC KEY-----") != Bytes::npos) Fail(what + " holds no SM2 public key");
  if (t.find("PRIVATE KEY-----") != Bytes::npos) Fail(what + " holds no SM2 private key");
  if (LooksHex(t) && HexDigits(t) % 2 == 0) {
    Fail(what + ": " + std::to_string(HexDigits(t) / 2) +
         " bytes of hex; an SM2 key is 32 (private), 65 (04 || X || Y), 64 (X || Y) or 33 (02/03 || X)");
  }
  if (!t.empty() && t[0] == 0x30) Fail(what + ": DER that is no SM2 SubjectPublicKeyInfo, PKCS#8 or EC private key");
  Fail(what + " holds no " + expect + " in a form known here (key text, PEM, DER or hex)");
}

// Writes the key file of a vemo_sm2_key_write kind.
Secret KeyFile(int kind, const unsigned char* key, size_t n) {
  size_t needed = 0;
  vemo_sm2_key_write(kind, key, n, nullptr, 0, &needed);
  Secret out(Bytes(needed, '\0'));
  size_t length = 0;
  const int32_t rc = vemo_sm2_key_write(kind, key, n, U8(out.bytes()), out.size(), &length);
  if (rc != 0) Fail("SM2 key encoding failed (code " + std::to_string(rc) + ")");
  out.bytes().resize(length);
  return out;
}

struct ExportArgs {
  std::string in;
  std::string out = "-";
  std::string format = "pem";
  std::string kind = "pkcs8";
  bool force = false;
};

void Export(const ExportArgs& args) {
  Sm2Key key = ReadSm2Key(args.in);
  const bool pem = args.format == "pem";
  if (!key.is_private) {
    if (args.format == "hex") {
      WriteOutput(args.out, ToHex(key.pub) + "\n");
      return;
    }
    Secret file = KeyFile(pem ? VEMO_SM2_KEY_SPKI_PEM : VEMO_SM2_KEY_SPKI_DER, U8(key.pub), key.pub.size());
    WriteOutput(args.out, file.bytes());
    return;
  }
  RefuseExisting(args.out, args.force);
  if (args.format == "hex") {
    Secret out(ToHex(key.d.bytes()) + "\n");
    WriteOutput(args.out, out.bytes(), /*secret=*/true, /*replace=*/args.force);
    return;
  }
  const bool sec1 = args.kind == "sec1";
  const int kind = sec1 ? (pem ? VEMO_SM2_KEY_SEC1_PEM : VEMO_SM2_KEY_SEC1_DER)
                        : (pem ? VEMO_SM2_KEY_PKCS8_PEM : VEMO_SM2_KEY_PKCS8_DER);
  Secret file = KeyFile(kind, key.d.data(), key.d.size());
  WriteOutput(args.out, file.bytes(), /*secret=*/true, /*replace=*/args.force);
}

struct ImportArgs {
  std::string in = "-";
  std::string out = "-";
  bool force = false;
};

Secret KeyText(const Sm2Key& key) {
  Secret text = key.is_private ? KeyFile(VEMO_SM2_KEY_TEXT, key.d.data(), key.d.size())
                               : KeyFile(VEMO_SM2_KEY_TEXT, U8(key.pub), key.pub.size());
  text.bytes() += "\n";
  return text;
}

void Import(const ImportArgs& args) {
  Sm2Key key = ReadSm2Key(args.in);
  if (!key.is_private) {
    WriteOutput(args.out, KeyText(key).bytes());
    return;
  }
  RefuseExisting(args.out, args.force);
  WriteOutput(args.out, KeyText(key).bytes(), /*secret=*/true, /*replace=*/args.force);
}

struct PubArgs {
  std::string priv;
  std::string out = "-";
};

void Pub(const PubArgs& args) {
  Sm2Key key = ReadSm2Key(args.priv);
  if (!key.is_private) Fail(DisplayName(args.priv) + " holds a public key, not a private one");
  key.is_private = false;
  WriteOutput(args.out, KeyText(key).bytes());
}

}  // namespace

Sm2Key ReadSm2Key(const std::string& path, const char* expect) {
  const std::string what = DisplayName(path);
  Secret text(ReadSecretInput(path, 1 << 16));
  Sm2Key key;
  key.pub.assign(kPublicKeySize, '\0');
  key.d.bytes().assign(kPrivateKeySize, '\0');
  int is_private = 0;
  const int32_t rc = vemo_sm2_key_read(text.data(), text.size(), &is_private, U8(key.pub), U8(key.d.bytes()));
  if (rc != 0) KeyFailure(rc, text.bytes(), what, expect);
  key.is_private = is_private != 0;
  if (!key.is_private) key.d.bytes().clear();
  return key;
}

Bytes LoadSm2PublicKey(const std::string& path) {
  Sm2Key key = ReadSm2Key(path, "SM2 public key");
  if (key.is_private) Fail(DisplayName(path) + " holds no SM2 public key (it holds a private key)");
  return key.pub;
}

Sm2Key LoadSm2PrivateKey(const std::string& path) {
  Sm2Key key = ReadSm2Key(path, "SM2 private key");
  if (!key.is_private) Fail(DisplayName(path) + " holds no SM2 private key (it holds a public key)");
  return key;
}

void AddSm2KeyCommands(CLI::App* group) {
  auto pa = std::make_shared<PubArgs>();
  auto* pub = group->add_subcommand("pub", "the public key text of a private key");
  pub->add_option("--priv", pa->priv, "the private key (key text, PEM, DER or hex)")->required()->type_name("FILE");
  pub->add_option("--out", pa->out, "the public key text (default: standard output)")->type_name("FILE");
  pub->callback([pa] { Pub(*pa); });

  auto* key = group->add_subcommand("key", "SM2 keys to and from the standard encodings");
  key->require_subcommand(1);
  auto ea = std::make_shared<ExportArgs>();
  auto* exp = key->add_subcommand("export",
                                  "a key to SubjectPublicKeyInfo, PKCS#8 or SEC 1 (id-ecPublicKey, SM2 curve), "
                                  "PEM or DER, or to raw hex: the files OpenSSL and other SM2 tools read");
  exp->add_option("--in", ea->in, "the key (key text, or any form import reads)")->required()->type_name("FILE");
  exp->add_option("--out", ea->out, "the encoded key (default: standard output); a private one is created mode 0600")
      ->type_name("FILE");
  exp->add_option("--format", ea->format, "pem (the default), der, or hex (04 || X || Y, or the 32-byte scalar)")
      ->type_name("pem|der|hex")
      ->transform(CLI::IsMember({"pem", "der", "hex"}, CLI::ignore_case));
  exp->add_option("--kind", ea->kind,
                  "for a private key: pkcs8 (\"PRIVATE KEY\", the default) or sec1 (\"EC PRIVATE KEY\")")
      ->type_name("pkcs8|sec1")
      ->transform(CLI::IsMember({"pkcs8", "sec1"}, CLI::ignore_case));
  exp->add_flag("--force", ea->force, "replace an existing private-key file");
  exp->callback([ea] { Export(*ea); });

  auto ia = std::make_shared<ImportArgs>();
  auto* imp = key->add_subcommand(
      "import",
      "a key in PEM, DER (SubjectPublicKeyInfo, PKCS#8, EC private key) or hex to key text; compressed points too");
  imp->add_option("--in", ia->in, "the key (default: standard input)")->type_name("FILE");
  imp->add_option("--out", ia->out, "the key text (default: standard output); a private one is created mode 0600")
      ->type_name("FILE");
  imp->add_flag("--force", ia->force, "replace an existing private-key file");
  imp->callback([ia] { Import(*ia); });
}

}  // namespace vemo_cli
