// vemo sm2 keygen | encrypt | decrypt | sign | verify | convert
//
// Two families of forms, chosen per command:
//   * the library's own (the default): ciphertext C1 || C2 || C3 with the
//     key stream over 0x04 || x2 || y2, signatures r || s over a Z without a
//     user identity. Only peers that use this library read them.
//   * the standard's (--standard): GB/T 32918 ciphertexts as DER (what
//     OpenSSL writes and reads), C1 || C3 || C2 or C1 || C2 || C3;
//     signatures with a user ID (default 1234567812345678), as DER or r || s.
//     These are what OpenSSL 3, the SM toolkits and other libraries speak.
// No conversion turns one family into the other: their key streams and
// user hashes differ.
//
// Keys come in any form `sm2 key import` reads (key text, PEM, DER, hex);
// keygen writes key text, the Base64 of 0x04 || X || Y (88 characters) or
// of the 32-byte private key (44 characters), on one line.
#include <vemo_encrypt.h>

#include "cli.h"

namespace vemo_cli {

namespace {

constexpr size_t kOverhead = 97;       // C1 (65) and C3 (32) around C2
constexpr size_t kSignatureSize = 64;  // r || s
constexpr size_t kMaxMessage = size_t{1} << 30;
constexpr size_t kMaxStandardOverhead = 116;  // the DER form's largest

void CheckMessageSize(const Input& message, const char* what) {
  if (message.empty()) Fail(std::string("empty message: SM2 ") + what + " at least one byte");
}

// Text forms of a ciphertext are at most twice its size, and a line end.
size_t TextLimit(size_t limit, Form form) { return form == Form::kBinary ? limit : 2 * limit + 2; }

// A DER SEQUENCE whose first element is an INTEGER: the standard ASN.1
// form of SM2 ciphertexts and of signatures.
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
    return " (it looks like a DER-encoded ciphertext of the standard's form: decrypt it with --standard)";
  }
  return FormHint(p, n);
}

// The standard's ciphertext forms by name.
int CipherFormat(const std::string& name) {
  if (name == "c1c3c2") return VEMO_SM2_CIPHER_C1C3C2;
  if (name == "c1c2c3") return VEMO_SM2_CIPHER_C1C2C3;
  return VEMO_SM2_CIPHER_DER;
}

// What a refusal of the standard's reading of a ciphertext means.
[[noreturn]] void StandardCipherFailure(int32_t rc, const std::string& format, const unsigned char* p, size_t n) {
  const bool der = format == "der";
  std::string hint;
  if (der && !LooksLikeDerSequence(p, n) && n > 0 && (p[0] == 0x04 || p[0] == 0x02 || p[0] == 0x03)) {
    hint = " (it looks like a raw ciphertext: give --format c1c3c2 or c1c2c3)";
  } else if (!der && LooksLikeDerSequence(p, n)) {
    hint = " (it looks like the DER form: give --format der)";
  }
  switch (rc) {
    case VEMO_SM2_DER_TRUNCATED:
      Fail("damaged ciphertext: its DER ends early (truncated)" + hint);
    case VEMO_SM2_DER_MALFORMED:
      Fail("not a DER SM2 ciphertext (SEQUENCE of x, y, hash and ciphertext, in strict DER)" + hint);
    case VEMO_SM2_DER_BAD_INTEGER:
      Fail("damaged ciphertext: an INTEGER of C1 is not in DER's minimal form" + hint);
    case VEMO_SM2_BAD_POINT:
      Fail("damaged ciphertext: its C1 is not a point on the SM2 curve" + hint);
    case VEMO_SM2_BAD_LENGTH:
      Fail("ciphertext too short (" + std::to_string(n) + " bytes; it holds C1, C3 and at least one message byte)" +
           hint);
    case VEMO_SM2_DECRYPT_FAILED:
      Fail(der ? "wrong key or damaged data"
               : "wrong key or damaged data (or the other order: --format " +
                     std::string(format == "c1c3c2" ? "c1c2c3" : "c1c3c2") + ")");
    default:
      Fail("SM2 decryption failed (code " + std::to_string(rc) + ")");
  }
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
  bool standard = false;
  std::string format = "der";
};

void Encrypt(const CryptArgs& args) {
  OneStandardInput({{"--in", &args.io.in}, {"--pub", &args.key}});
  Bytes key = LoadSm2PublicKey(args.key);
  Input message(args.io.in, kMaxMessage);
  CheckMessageSize(message, "encrypts");
  Bytes cipher;
  Progress progress("sm2 encrypt", message.size());
  if (args.standard) {
    cipher.assign(message.size() + kMaxStandardOverhead, '\0');
    size_t length = 0;
    const int32_t rc = vemo_sm2_encrypt_standard(U8(key), key.size(), CipherFormat(args.format), message.data(),
                                                 message.size(), U8(cipher), cipher.size(), &length);
    if (rc != 0) Fail("SM2 encryption failed (code " + std::to_string(rc) + ")");
    cipher.resize(length);
  } else {
    cipher.assign(message.size() + kOverhead, '\0');
    uint32_t length = static_cast<uint32_t>(cipher.size());
    int rc = SM2_encrypt(key, message.data(), static_cast<int32_t>(message.size()), U8(cipher), &length);
    if (rc == vemo::sm2::encrypt::kBadPublicKey)
      Fail("'" + args.key + "': the public key is not a point on the SM2 curve");
    if (rc != 0) Fail("SM2 encryption failed (code " + std::to_string(rc) + ")");
    cipher.resize(length);
  }
  Output out(args.io.out);
  WriteEncoded(out, U8(cipher), cipher.size(), args.form.form());
  out.Commit();
}

void Decrypt(const CryptArgs& args) {
  OneStandardInput({{"--in", &args.io.in}, {"--priv", &args.key}});
  Sm2Key key = LoadSm2PrivateKey(args.key);
  const size_t overhead = args.standard ? kMaxStandardOverhead : kOverhead;
  Input input(args.io.in, TextLimit(kMaxMessage + overhead, args.form.form()));
  Bytes decoded;
  const unsigned char* cipher = input.data();
  size_t size = input.size();
  if (args.form.form() != Form::kBinary) {
    decoded = DecodeInput(input, args.form.form());
    cipher = U8(decoded);
    size = decoded.size();
    if (size > kMaxMessage + overhead) Fail(DisplayName(args.io.in) + " is too large");
  }
  Progress progress("sm2 decrypt", size);
  if (args.standard) {
    const int format = CipherFormat(args.format);
    size_t needed = 0;
    int32_t rc = vemo_sm2_decrypt_standard(key.d.data(), key.d.size(), format, cipher, size, nullptr, 0, &needed);
    if (rc != VEMO_ROOM_TOO_SMALL) StandardCipherFailure(rc, args.format, cipher, size);
    Secret message(Bytes(needed, '\0'));
    size_t length = 0;
    rc = vemo_sm2_decrypt_standard(key.d.data(), key.d.size(), format, cipher, size, U8(message.bytes()),
                                   message.size(), &length);
    if (rc != 0) StandardCipherFailure(rc, args.format, cipher, size);
    message.bytes().resize(length);
    WriteOutput(args.io.out, message.bytes());
    return;
  }
  const std::string hint = args.form.form() == Form::kBinary ? CiphertextHint(cipher, size) : "";
  if (size < kOverhead) {
    Fail("ciphertext too short (" + std::to_string(size) + " bytes; SM2 ciphertext is the message plus 97)" + hint);
  }
  if (size == kOverhead) Fail("ciphertext holds no message (97 bytes)");
  Secret message(Bytes(size - kOverhead, '\0'));
  uint32_t length = static_cast<uint32_t>(message.size());
  int rc = SM2_decrypt(key.d.bytes(), cipher, static_cast<int32_t>(size), U8(message.bytes()), &length);
  if (rc == vemo::sm2::decrypt::kC1NotAPoint) Fail("damaged ciphertext: its C1 is not a point on the SM2 curve" + hint);
  if (rc == vemo::sm2::decrypt::kRejected) Fail("wrong key or damaged data" + hint);
  if (rc != 0) Fail("SM2 decryption failed (code " + std::to_string(rc) + ")");
  message.bytes().resize(length);
  WriteOutput(args.io.out, message.bytes());
}

struct ConvertArgs {
  IoPaths io;
  std::string from;
  std::string to;
};

void Convert(const ConvertArgs& args) {
  Input input(args.io.in, kMaxMessage + kMaxStandardOverhead);
  size_t needed = 0;
  const int from = CipherFormat(args.from), to = CipherFormat(args.to);
  int32_t rc = vemo_sm2_convert_ciphertext(from, to, input.data(), input.size(), nullptr, 0, &needed);
  if (rc != VEMO_ROOM_TOO_SMALL) StandardCipherFailure(rc, args.from, input.data(), input.size());
  Bytes out(needed, '\0');
  size_t length = 0;
  rc = vemo_sm2_convert_ciphertext(from, to, input.data(), input.size(), U8(out), out.size(), &length);
  if (rc != 0) StandardCipherFailure(rc, args.from, input.data(), input.size());
  out.resize(length);
  WriteOutput(args.io.out, out);
}

struct SignArgs {
  IoPaths io;
  FormFlags form;
  std::string pub;
  std::string priv;
  std::string sig;
  bool standard = false;
  std::string id = VEMO_SM2_DEFAULT_ID;
  bool id_given = false;
  std::string format = "der";
};

int SigFormat(const std::string& name) { return name == "raw" ? VEMO_SM2_SIG_RAW : VEMO_SM2_SIG_DER; }

void CheckId(const SignArgs& args) {
  if (args.id.size() > VEMO_SM2_MAX_ID_LENGTH) {
    UsageFail("--id is " + std::to_string(args.id.size()) + " bytes; an SM2 user ID has at most 8191");
  }
}

void Sign(const SignArgs& args) {
  OneStandardInput({{"--in", &args.io.in}, {"--priv", &args.priv}, {"--pub", &args.pub}});
  CheckId(args);
  Sm2Key priv = LoadSm2PrivateKey(args.priv);
  Bytes pub = args.pub.empty() ? priv.pub : LoadSm2PublicKey(args.pub);
  // A public key that is not the signer's would make signatures that verify
  // under no key.
  if (pub != priv.pub) Fail("'" + args.pub + "' is not the public key of '" + args.priv + "'");
  Input message(args.io.in, kMaxMessage);
  Bytes sig;
  if (args.standard) {
    sig.assign(72, '\0');
    size_t length = 0;
    const int32_t rc =
        vemo_sm2_sign_standard(priv.d.data(), priv.d.size(), U8(pub), pub.size(), args.id.data(), args.id.size(),
                               message.data(), message.size(), SigFormat(args.format), U8(sig), sig.size(), &length);
    if (rc != 0) Fail("SM2 signing failed (code " + std::to_string(rc) + ")");
    sig.resize(length);
  } else {
    CheckMessageSize(message, "signs");
    sig.assign(kSignatureSize, '\0');
    int rc = SM2_sign(message.data(), static_cast<int32_t>(message.size()), U8(pub), priv.d.data(), U8(sig));
    if (rc != 0) Fail("SM2 signing failed (code " + std::to_string(rc) + ")");
  }
  WriteOutput(args.io.out, Encode(sig, args.form.form()));
}

void VerifyStandard(const SignArgs& args, const Bytes& pub, const Bytes& sig) {
  Input message(args.io.in, kMaxMessage);
  const int32_t rc = vemo_sm2_verify_standard(U8(pub), pub.size(), args.id.data(), args.id.size(), message.data(),
                                              message.size(), SigFormat(args.format), U8(sig), sig.size());
  if (rc == 0) {
    std::printf("signature OK\n");
    return;
  }
  if (rc == VEMO_SM2_SIGNATURE_INVALID) {
    // The likeliest cause with the default ID: a signature of OpenSSL 3's
    // pkeyutl, which uses an empty ID unless given -pkeyopt distid:ID.
    throw Failure(kExitNotVerified, args.id_given ? "signature does not verify"
                                                  : "signature does not verify (under the default user ID "
                                                    "1234567812345678; for a signature made with an empty ID, as "
                                                    "openssl pkeyutl makes without -pkeyopt distid, try --id '')");
  }
  const bool der = args.format == "der";
  std::string hint;
  if (der && sig.size() == kSignatureSize && !LooksLikeDerSequence(U8(sig), sig.size())) {
    hint = " (it is 64 bytes, like r || s: give --format raw)";
  } else if (!der && LooksLikeDerSequence(U8(sig), sig.size())) {
    hint = " (it looks like the DER form: give --format der)";
  }
  switch (rc) {
    case VEMO_SM2_BAD_LENGTH:
      Fail("'" + args.sig + "': " + std::to_string(sig.size()) + " bytes; a raw SM2 signature is 64 (r || s)" + hint);
    case VEMO_SM2_DER_TRUNCATED:
      Fail("'" + args.sig + "': the signature's DER ends early (truncated)" + hint);
    case VEMO_SM2_DER_MALFORMED:
    case VEMO_SM2_DER_BAD_INTEGER:
      Fail("'" + args.sig + "': not a DER SM2 signature (SEQUENCE of r and s, in strict DER)" + hint);
    default:
      Fail("SM2 verification failed (code " + std::to_string(rc) + ")");
  }
}

void Verify(const SignArgs& args) {
  OneStandardInput({{"--in", &args.io.in}, {"--pub", &args.pub}, {"--sig", &args.sig}});
  CheckId(args);
  Bytes pub = LoadSm2PublicKey(args.pub);
  Bytes sig = Decode(ReadInput(args.sig, 1 << 16), args.form.form(), "'" + args.sig + "'");
  if (args.standard) return VerifyStandard(args, pub, sig);
  if (sig.size() != kSignatureSize) {
    std::string hint = args.form.form() == Form::kBinary ? FormHint(sig) : "";
    if (LooksLikeDerSequence(U8(sig), sig.size())) {
      hint = " (it looks like a DER-encoded signature of the standard's form: verify it with --standard)";
    }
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

const char kStandardHelp[] =
    "the standard's forms (GB/T 32918), which OpenSSL and other SM2 tools speak, instead of this library's own";

CLI::Option* AddStandardFlag(CLI::App* cmd, bool& flag) { return cmd->add_flag("--standard", flag, kStandardHelp); }

void AddCipherFormat(CLI::App* cmd, std::string& format, CLI::Option* standard, const std::string& help) {
  cmd->add_option("--format", format, help)
      ->type_name("der|c1c3c2|c1c2c3")
      ->transform(CLI::IsMember({"der", "c1c3c2", "c1c2c3"}, CLI::ignore_case))
      ->needs(standard);
}

}  // namespace

void AddSm2Command(CLI::App& app) {
  auto* group = app.add_subcommand(
      "sm2",
      "SM2 key pairs, encryption and signatures: the library's own forms (C1 || C2 || C3, r || s without a user ID), "
      "or with --standard the standard's, for OpenSSL and other SM2 tools");
  group->require_subcommand(1);
  group->footer(
      "Which form talks to which peer: without --standard, the library's own forms (ciphertext C1 || C2 || C3, "
      "signatures r || s without a user ID), which only programs using this library read. With --standard, "
      "GB/T 32918: ciphertexts as DER (openssl pkeyutl, EVP), C1 || C3 || C2 (the 2016 order) or C1 || C2 || C3 "
      "(the 2010 order); signatures as DER or r || s over the user ID (default 1234567812345678; openssl pkeyutl "
      "uses an empty ID unless given -pkeyopt distid:ID). No conversion turns one family into the other. Keys are "
      "read in every form sm2 key import reads: key text, PEM, DER or hex.");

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
                    encrypt ? "the recipient's public key (key text, PEM, DER or hex)"
                            : "the private key (key text, PEM, DER or hex)")
        ->required()
        ->type_name("FILE");
    AddFormFlags(cmd, args->form, encrypt ? "write the ciphertext" : "read the ciphertext");
    auto* standard = AddStandardFlag(cmd, args->standard);
    AddCipherFormat(cmd, args->format, standard,
                    "with --standard: der (the default; OpenSSL's pkeyutl), c1c3c2 (the 2016 standard's order) or "
                    "c1c2c3 (the 2010 order)");
    if (encrypt) {
      cmd->callback([args] { Encrypt(*args); });
    } else {
      cmd->callback([args] { Decrypt(*args); });
    }
  }

  auto ca = std::make_shared<ConvertArgs>();
  auto* convert = group->add_subcommand(
      "convert", "a ciphertext of the standard's forms into another of them (the library's own form converts to none)");
  AddIoOptions(convert, ca->io, "the ciphertext", "the converted ciphertext");
  for (auto [name, target] : {std::pair<const char*, std::string*>{"--from", &ca->from}, {"--to", &ca->to}}) {
    convert->add_option(name, *target, "der, c1c3c2 or c1c2c3")
        ->required()
        ->type_name("der|c1c3c2|c1c2c3")
        ->transform(CLI::IsMember({"der", "c1c3c2", "c1c2c3"}, CLI::ignore_case));
  }
  convert->callback([ca] { Convert(*ca); });

  AddSm2KeyCommands(group);

  auto sa = std::make_shared<SignArgs>();
  auto* sign = group->add_subcommand("sign", "sign a message of up to 1 GiB (64 bytes r || s, or --standard)");
  AddIoOptions(sign, sa->io, "the message", "the signature");
  sign->add_option("--priv", sa->priv, "the signer's private key (key text, PEM, DER or hex)")
      ->required()
      ->type_name("FILE");
  sign->add_option("--pub", sa->pub, "the signer's public key (it enters the digest; default: derived from --priv)")
      ->type_name("FILE");
  AddFormFlags(sign, sa->form, "write the signature");

  auto va = std::make_shared<SignArgs>();
  auto* verify =
      group->add_subcommand("verify", "check a signature (messages of up to 1 GiB); exit 1 when it does not verify");
  verify->add_option("--in", va->io.in, "the message (default: standard input)")->type_name("FILE");
  verify->add_option("--pub", va->pub, "the signer's public key (key text, PEM, DER or hex)")
      ->required()
      ->type_name("FILE");
  verify->add_option("--sig", va->sig, "the signature file")->required()->type_name("FILE");
  AddFormFlags(verify, va->form, "read the signature");

  for (auto [cmd, args] : {std::pair<CLI::App*, SignArgs*>{sign, sa.get()}, {verify, va.get()}}) {
    auto* standard = AddStandardFlag(cmd, args->standard);
    cmd->add_option_function<std::string>(
           "--id",
           // An init-capture: C++17 cannot capture a structured binding itself.
           [target = args](const std::string& id) {
             target->id = id;
             target->id_given = true;
           },
           "with --standard: the signer's user ID (default 1234567812345678; OpenSSL 3's pkeyutl uses an empty one "
           "unless given -pkeyopt distid:ID)")
        ->type_name("TEXT")
        ->needs(standard);
    cmd->add_option("--format", args->format, "with --standard: der (the default; OpenSSL's) or raw (r || s)")
        ->type_name("der|raw")
        ->transform(CLI::IsMember({"der", "raw"}, CLI::ignore_case))
        ->needs(standard);
  }
  sign->callback([sa] { Sign(*sa); });
  verify->callback([va] { Verify(*va); });
}

}  // namespace vemo_cli
