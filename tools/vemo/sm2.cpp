// vemo sm2 keygen | encrypt | decrypt | sign | verify
//
// Key files hold the key text that SM2_gen_keypair hands out: the Base64 of
// the 65-byte public key 0x04 || X || Y (88 characters) or of the 32-byte
// private key (44 characters), on one line.
#include <vemo_encrypt.h>

#include "cli.h"

namespace vemo_cli {

namespace {

constexpr size_t kPublicKeySize = 65;
constexpr size_t kPrivateKeySize = 32;
constexpr size_t kOverhead = 97;       // C1 (65) and C3 (32) around C2
constexpr size_t kSignatureSize = 64;  // r || s
constexpr size_t kMaxMessage = size_t{1} << 30;

// Key text that is no Base64 at all gets the same message as text of the
// wrong length: either way the file holds no key.
Bytes KeyBytes(const Bytes& text, const std::string& path) {
  try {
    return ParseBase64(text, "'" + path + "'");
  } catch (const Failure&) {
    return Bytes();
  }
}

Bytes LoadPublicKey(const std::string& path) {
  Bytes key = KeyBytes(ReadInput(path, 1 << 16), path);
  if (key.size() != kPublicKeySize || key[0] != 0x04) {
    Fail("'" + path + "' holds no SM2 public key (88 characters of Base64 text expected)");
  }
  return key;
}

Secret LoadPrivateKey(const std::string& path) {
  Secret text = ReadSecretInput(path, 1 << 16);
  Secret key(KeyBytes(text.bytes(), path));
  if (key.size() != kPrivateKeySize) {
    Fail("'" + path + "' holds no SM2 private key (44 characters of Base64 text expected)");
  }
  return key;
}

void CheckMessageSize(const Input& message, const char* what) {
  if (message.empty()) Fail(std::string("empty message: SM2 ") + what + " at least one byte");
}

// Text forms of a ciphertext are at most twice its size, and a line end.
size_t TextLimit(size_t limit, Form form) { return form == Form::kBinary ? limit : 2 * limit + 2; }

// A DER SEQUENCE whose first element is an INTEGER: the standard ASN.1
// form of SM2 ciphertexts and of signatures, which this format is not.
bool LooksLikeDerSequence(const unsigned char* p, size_t n) {
  if (n < 8 || p[0] != 0x30) return false;
  size_t header = 2;
  size_t length = p[1];
  if (p[1] & 0x80) {
    const size_t bytes = p[1] & 0x7f;
    if (bytes == 0 || bytes > 4 || n < 2 + bytes) return false;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = length << 8 | p[2 + i];
    header += bytes;
  }
  return header + length == n && p[header] == 0x02;
}

std::string CiphertextHint(const unsigned char* p, size_t n) {
  if (LooksLikeDerSequence(p, n)) {
    return " (it looks like a DER-encoded SM2 ciphertext; this format is the raw C1 || C2 || C3)";
  }
  return FormHint(p, n);
}

struct KeygenArgs {
  std::string pub;
  std::string priv;
  bool force = false;
};

void Keygen(const KeygenArgs& args) {
  if (args.pub == args.priv && !IsStdStream(args.pub)) UsageFail("--pub and --priv name the same file");
  // A key replaced by accident takes with it everything made for the old one.
  RefuseExisting(args.priv, args.force);
  RefuseExisting(args.pub, args.force);
  // Open both outputs first: an unwritable place fails before any key exists.
  Output pub_out(args.pub, /*secret=*/false, /*replace=*/args.force);
  Output priv_out(args.priv, /*secret=*/true, /*replace=*/args.force);
  std::string public_text, private_text;
  int rc = SM2_gen_keypair(public_text, private_text);
  Secret private_held(std::move(private_text));
  if (rc != 0) Fail("SM2 key generation failed (code " + std::to_string(rc) + ")");
  pub_out.Write(public_text + "\n");
  Secret line(private_held.bytes() + "\n");
  priv_out.Write(line.bytes());
  // Both or neither; the private key moves last (see rsa keygen).
  CommitTogether({&pub_out, &priv_out});
}

struct CryptArgs {
  IoPaths io;
  FormFlags form;
  std::string key;
};

void Encrypt(const CryptArgs& args) {
  OneStandardInput({{"--in", &args.io.in}, {"--pub", &args.key}});
  Bytes key = LoadPublicKey(args.key);
  Input message(args.io.in, kMaxMessage);
  CheckMessageSize(message, "encrypts");
  Bytes cipher(message.size() + kOverhead, '\0');
  uint32_t length = static_cast<uint32_t>(cipher.size());
  Progress progress("sm2 encrypt", message.size());
  int rc = SM2_encrypt(key, message.data(), static_cast<int32_t>(message.size()), U8(cipher), &length);
  if (rc == vemo::sm2::encrypt::kBadPublicKey)
    Fail("'" + args.key + "': the public key is not a point on the SM2 curve");
  if (rc != 0) Fail("SM2 encryption failed (code " + std::to_string(rc) + ")");
  Output out(args.io.out);
  WriteEncoded(out, U8(cipher), length, args.form.form());
  out.Commit();
}

void Decrypt(const CryptArgs& args) {
  OneStandardInput({{"--in", &args.io.in}, {"--priv", &args.key}});
  Secret key = LoadPrivateKey(args.key);
  Input input(args.io.in, TextLimit(kMaxMessage + kOverhead, args.form.form()));
  Bytes decoded;
  const unsigned char* cipher = input.data();
  size_t size = input.size();
  if (args.form.form() != Form::kBinary) {
    decoded = DecodeInput(input, args.form.form());
    cipher = U8(decoded);
    size = decoded.size();
    if (size > kMaxMessage + kOverhead) Fail(DisplayName(args.io.in) + " is too large");
  }
  const std::string hint = args.form.form() == Form::kBinary ? CiphertextHint(cipher, size) : "";
  if (size < kOverhead) {
    Fail("ciphertext too short (" + std::to_string(size) + " bytes; SM2 ciphertext is the message plus 97)" + hint);
  }
  if (size == kOverhead) Fail("ciphertext holds no message (97 bytes)");
  Secret message(Bytes(size - kOverhead, '\0'));
  uint32_t length = static_cast<uint32_t>(message.size());
  Progress progress("sm2 decrypt", size);
  int rc = SM2_decrypt(key.bytes(), cipher, static_cast<int32_t>(size), U8(message.bytes()), &length);
  if (rc == vemo::sm2::decrypt::kC1NotAPoint) Fail("damaged ciphertext: its C1 is not a point on the SM2 curve" + hint);
  if (rc == vemo::sm2::decrypt::kRejected) Fail("wrong key or damaged data" + hint);
  if (rc != 0) Fail("SM2 decryption failed (code " + std::to_string(rc) + ")");
  message.bytes().resize(length);
  WriteOutput(args.io.out, message.bytes());
}

struct SignArgs {
  IoPaths io;
  FormFlags form;
  std::string pub;
  std::string priv;
  std::string sig;
};

void Sign(const SignArgs& args) {
  OneStandardInput({{"--in", &args.io.in}, {"--priv", &args.priv}, {"--pub", &args.pub}});
  Secret priv = LoadPrivateKey(args.priv);
  Bytes pub = args.pub.empty() ? Sm2PublicKeyOf(priv) : LoadPublicKey(args.pub);
  Input message(args.io.in, kMaxMessage);
  CheckMessageSize(message, "signs");
  unsigned char sig[kSignatureSize];
  int rc = SM2_sign(message.data(), static_cast<int32_t>(message.size()), U8(pub), priv.data(), sig);
  if (rc != 0) Fail("SM2 signing failed (code " + std::to_string(rc) + ")");
  // The library signs with any public key given; a signature that does not
  // verify under it would be useless to everyone.
  if (SM2_verify(message.data(), static_cast<int32_t>(message.size()), U8(pub), sig) != 0) {
    Fail("'" + args.pub + "' is not the public key of '" + args.priv + "'");
  }
  WriteOutput(args.io.out, Encode(Bytes(reinterpret_cast<char*>(sig), sizeof sig), args.form.form()));
}

void Verify(const SignArgs& args) {
  OneStandardInput({{"--in", &args.io.in}, {"--pub", &args.pub}, {"--sig", &args.sig}});
  Bytes pub = LoadPublicKey(args.pub);
  Bytes sig = Decode(ReadInput(args.sig, 1 << 16), args.form.form(), "'" + args.sig + "'");
  if (sig.size() != kSignatureSize) {
    std::string hint = args.form.form() == Form::kBinary ? FormHint(sig) : "";
    if (LooksLikeDerSequence(U8(sig), sig.size())) hint = " (it looks like a DER-encoded signature; give r || s)";
    Fail("'" + args.sig + "': " + std::to_string(sig.size()) + " bytes; an SM2 signature is 64 (r || s)" + hint);
  }
  Input message(args.io.in, kMaxMessage);
  CheckMessageSize(message, "verifies");
  int rc = SM2_verify(message.data(), static_cast<int32_t>(message.size()), U8(pub), U8(sig));
  if (rc == 0) {
    std::printf("signature OK\n");
    return;
  }
  namespace verify = vemo::sm2::verify;
  if (rc == verify::kBadPublicKey) Fail("'" + args.pub + "': the public key is not a point on the SM2 curve");
  if (rc == verify::kBadR || rc == verify::kBadS || rc == verify::kTZero || rc == verify::kMismatch)
    throw Failure(kExitNotVerified, "signature does not verify");
  Fail("SM2 verification failed (code " + std::to_string(rc) + ")");
}

}  // namespace

void AddSm2Command(CLI::App& app) {
  auto* group = app.add_subcommand("sm2", "SM2 key pairs, encryption (C1 || C2 || C3) and signatures (r || s)");
  group->require_subcommand(1);

  auto kg = std::make_shared<KeygenArgs>();
  auto* keygen = group->add_subcommand("keygen", "a new key pair as two files of key text");
  keygen->add_option("--pub", kg->pub, "file for the public key (88 characters of Base64)")
      ->required()
      ->type_name("FILE");
  keygen->add_option("--priv", kg->priv, "file for the private key, created readable by you only ('-' prints it)")
      ->required()
      ->type_name("FILE");
  keygen->add_flag("--force", kg->force, "replace existing key files");
  keygen->callback([kg] { Keygen(*kg); });

  for (bool encrypt : {true, false}) {
    auto args = std::make_shared<CryptArgs>();
    auto* cmd = group->add_subcommand(encrypt ? "encrypt" : "decrypt",
                                      encrypt ? "encrypt for a public key (messages of 1 byte to 1 GiB)"
                                              : "decrypt with the private key (messages of up to 1 GiB)");
    AddIoOptions(cmd, args->io, encrypt ? "the message" : "the ciphertext", encrypt ? "the ciphertext" : "the message");
    cmd->add_option(encrypt ? "--pub" : "--priv", args->key,
                    encrypt ? "the recipient's public-key file" : "the private-key file")
        ->required()
        ->type_name("FILE");
    AddFormFlags(cmd, args->form, encrypt ? "write the ciphertext" : "read the ciphertext");
    if (encrypt) {
      cmd->callback([args] { Encrypt(*args); });
    } else {
      cmd->callback([args] { Decrypt(*args); });
    }
  }

  AddSm2KeyCommands(group);

  auto sa = std::make_shared<SignArgs>();
  auto* sign = group->add_subcommand("sign", "sign a message of 1 byte to 1 GiB (64 bytes r || s)");
  AddIoOptions(sign, sa->io, "the message", "the signature");
  sign->add_option("--priv", sa->priv, "the signer's private-key file")->required()->type_name("FILE");
  sign->add_option("--pub", sa->pub,
                   "the signer's public-key file (it enters the digest; default: derived from --priv)")
      ->type_name("FILE");
  AddFormFlags(sign, sa->form, "write the signature");
  sign->callback([sa] { Sign(*sa); });

  auto va = std::make_shared<SignArgs>();
  auto* verify =
      group->add_subcommand("verify", "check a signature (messages of up to 1 GiB); exit 1 when it does not verify");
  verify->add_option("--in", va->io.in, "the message (default: standard input)")->type_name("FILE");
  verify->add_option("--pub", va->pub, "the signer's public-key file")->required()->type_name("FILE");
  verify->add_option("--sig", va->sig, "the signature file")->required()->type_name("FILE");
  AddFormFlags(verify, va->form, "read the signature");
  verify->callback([va] { Verify(*va); });
}

}  // namespace vemo_cli
