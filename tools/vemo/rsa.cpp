// vemo rsa keygen | sign | verify | encrypt | decrypt
//
// Keys are PEM files as Gen_rsa_keypair writes them (PKCS#1); public keys in
// the SubjectPublicKeyInfo form are read too. Signatures are RSASSA-PKCS1-v1_5
// with SHA-256, encryption is PKCS#1 v1.5, one block of the key's size.
#include <vemo_encrypt.h>

#include "cli.h"

namespace vemo_cli {

namespace {

// Room for any RSA block: OpenSSL refuses moduli above 16384 bits.
constexpr size_t kMaxBlock = 16384 / 8;
const unsigned char kNothing[1] = {0};

Bytes LoadPem(const std::string& path) { return ReadInput(path, 1 << 20); }

// The library reads unencrypted keys only; say so rather than "no key".
void RefuseEncrypted(const Bytes& pem, const std::string& path) {
  if (pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != Bytes::npos ||
      pem.find("Proc-Type: 4,ENCRYPTED") != Bytes::npos) {
    Fail("'" + path +
         "' holds a password-protected private key; this tool reads unencrypted keys only "
         "(decrypt it with: openssl pkey -in KEY -out PLAIN)");
  }
}

// The key's size in bytes, learnt from the library itself: encrypting nothing
// gives one block. -2 means the text holds no public key.
size_t PublicBlockSize(const Bytes& pem, const std::string& path) {
  unsigned char block[kMaxBlock];
  int32_t length = 0;
  int rc = Rsa_encrypt(pem, kNothing, 0, block, &length);
  if (rc == -2 || rc == -1) Fail("'" + path + "' holds no RSA public key in PEM form");
  return static_cast<size_t>(length);
}

// Likewise for a private key, whose signature of nothing is one block.
size_t PrivateBlockSize(const Secret& pem, const std::string& path) {
  RefuseEncrypted(pem.bytes(), path);
  unsigned char block[kMaxBlock];
  uint32_t length = 0;
  if (Rsa_sign(pem.bytes(), kNothing, 0, block, &length) != 0) {
    Fail("'" + path + "' holds no RSA private key in PEM form");
  }
  return length;
}

struct KeygenArgs {
  int bits = 2048;
  std::string pub;
  std::string priv;
  bool force = false;
};

void Keygen(const KeygenArgs& args) {
  if (IsStdStream(args.pub) || IsStdStream(args.priv))
    UsageFail("rsa keygen writes files: give --pub and --priv paths");
  if (args.pub == args.priv) UsageFail("--pub and --priv name the same file");
  RefuseExisting(args.priv, args.force);
  RefuseExisting(args.pub, args.force);
  AtomicFile priv(args.priv, /*secret=*/true, /*replace=*/args.force);
  AtomicFile pub(args.pub, /*secret=*/false, /*replace=*/args.force);
  priv.CloseStream();
  pub.CloseStream();
  Progress progress("rsa keygen (" + std::to_string(args.bits) + " bits)");
  if (Gen_rsa_keypair(args.bits, priv.path().c_str(), pub.path().c_str()) != 0) {
    Fail("RSA key generation failed (" + std::to_string(args.bits) + " bits)");
  }
  // Both or neither; the private key moves last, so that no interruption
  // leaves an old public key beside a new private one.
  AtomicFile::CommitAll({&pub, &priv});
}

struct SignArgs {
  IoPaths io;
  FormFlags form;
  std::string key;
  std::string sig;
};

void Sign(const SignArgs& args) {
  OneStandardInput({{"--in", &args.io.in}, {"--priv", &args.key}});
  Secret pem(LoadPem(args.key));
  PrivateBlockSize(pem, args.key);
  Input data(args.io.in, UINT32_MAX);
  Bytes sig(kMaxBlock, '\0');
  uint32_t length = 0;
  const unsigned char* p = data.empty() ? kNothing : data.data();
  if (Rsa_sign(pem.bytes(), p, static_cast<uint32_t>(data.size()), U8(sig), &length) != 0) Fail("RSA signing failed");
  sig.resize(length);
  WriteOutput(args.io.out, Encode(sig, args.form.form()));
}

void Verify(const SignArgs& args) {
  OneStandardInput({{"--in", &args.io.in}, {"--pub", &args.key}, {"--sig", &args.sig}});
  Bytes pem = LoadPem(args.key);
  const size_t k = PublicBlockSize(pem, args.key);
  Bytes sig = Decode(ReadInput(args.sig, 1 << 16), args.form.form(), "'" + args.sig + "'");
  if (sig.size() != k) {
    Fail("'" + args.sig + "': " + std::to_string(sig.size()) + " bytes; this key's signatures are " +
         std::to_string(k) + (args.form.form() == Form::kBinary ? FormHint(sig) : ""));
  }
  Input data(args.io.in, UINT32_MAX);
  const unsigned char* p = data.empty() ? kNothing : data.data();
  if (Rsa_verify(pem, U8(sig), static_cast<uint32_t>(sig.size()), p, static_cast<uint32_t>(data.size())) != 0) {
    throw Failure(kExitNotVerified, "signature does not verify");
  }
  std::printf("signature OK\n");
}

struct CryptArgs {
  IoPaths io;
  FormFlags form;
  std::string key;
};

void Encrypt(const CryptArgs& args) {
  OneStandardInput({{"--in", &args.io.in}, {"--pub", &args.key}});
  Bytes pem = LoadPem(args.key);
  const size_t k = PublicBlockSize(pem, args.key);
  Secret message = ReadSecretInput(args.io.in, 1 << 16, InputKind::kData);
  if (message.size() + 11 > k) {
    Fail("message of " + std::to_string(message.size()) + " bytes is too long for this key (at most " +
         std::to_string(k - 11) + ")");
  }
  Bytes cipher(kMaxBlock, '\0');
  int32_t length = 0;
  const unsigned char* p = message.size() ? message.data() : kNothing;
  if (Rsa_encrypt(pem, p, static_cast<int32_t>(message.size()), U8(cipher), &length) != 0)
    Fail("RSA encryption failed");
  cipher.resize(static_cast<size_t>(length));
  WriteOutput(args.io.out, Encode(cipher, args.form.form()));
}

void Decrypt(const CryptArgs& args) {
  OneStandardInput({{"--in", &args.io.in}, {"--priv", &args.key}});
  Secret pem(LoadPem(args.key));
  const size_t k = PrivateBlockSize(pem, args.key);
  Bytes cipher = Decode(ReadInput(args.io.in, 1 << 16, InputKind::kData), args.form.form(), DisplayName(args.io.in));
  // The library reads exactly one block of the key's size.
  if (cipher.size() != k) {
    Fail("ciphertext of " + std::to_string(cipher.size()) + " bytes; this key's ciphertexts are " + std::to_string(k) +
         (args.form.form() == Form::kBinary ? FormHint(cipher) : ""));
  }
  Secret message(Bytes(kMaxBlock, '\0'));
  int32_t length = 0;
  if (Rsa_decrypt(pem.bytes(), U8(cipher), U8(message.bytes()), &length) != 0) Fail("wrong key or damaged data");
  message.bytes().resize(static_cast<size_t>(length));
  WriteOutput(args.io.out, message.bytes());
}

}  // namespace

void AddRsaCommand(CLI::App& app) {
  auto* group = app.add_subcommand("rsa", "RSA key pairs (PEM), SHA-256 signatures and PKCS#1 v1.5 encryption");
  group->require_subcommand(1);

  auto kg = std::make_shared<KeygenArgs>();
  auto* keygen = group->add_subcommand("keygen", "a new key pair as two PEM files");
  keygen->add_option("--bits", kg->bits, "modulus size (default 2048)")->check(CLI::Range(1024, 16384));
  keygen->add_option("--priv", kg->priv, "file for the private key, created readable by you only")
      ->required()
      ->type_name("FILE");
  keygen->add_option("--pub", kg->pub, "file for the public key")->required()->type_name("FILE");
  keygen->add_flag("--force", kg->force, "replace existing key files");
  keygen->callback([kg] { Keygen(*kg); });

  auto sa = std::make_shared<SignArgs>();
  auto* sign = group->add_subcommand("sign", "sign data of up to 4294967295 bytes (SHA-256, PKCS#1 v1.5)");
  AddIoOptions(sign, sa->io, "the data", "the signature");
  sign->add_option("--priv", sa->key, "the private-key PEM file")->required()->type_name("FILE");
  AddFormFlags(sign, sa->form, "write the signature");
  sign->callback([sa] { Sign(*sa); });

  auto va = std::make_shared<SignArgs>();
  auto* verify =
      group->add_subcommand("verify", "check a signature over up to 4294967295 bytes; exit 1 when it does not verify");
  verify->add_option("--in", va->io.in, "the data (default: standard input)")->type_name("FILE");
  verify->add_option("--pub", va->key, "the public-key PEM file")->required()->type_name("FILE");
  verify->add_option("--sig", va->sig, "the signature file")->required()->type_name("FILE");
  AddFormFlags(verify, va->form, "read the signature");
  verify->callback([va] { Verify(*va); });

  for (bool encrypt : {true, false}) {
    auto args = std::make_shared<CryptArgs>();
    auto* cmd = group->add_subcommand(
        encrypt ? "encrypt" : "decrypt",
        encrypt ? "encrypt a short message (at most key size - 11 bytes)" : "decrypt one block with the private key");
    AddIoOptions(cmd, args->io, encrypt ? "the message" : "the ciphertext", encrypt ? "the ciphertext" : "the message");
    cmd->add_option(encrypt ? "--pub" : "--priv", args->key,
                    encrypt ? "the public-key PEM file" : "the private-key PEM file")
        ->required()
        ->type_name("FILE");
    AddFormFlags(cmd, args->form, encrypt ? "write the ciphertext" : "read the ciphertext");
    if (encrypt) {
      cmd->callback([args] { Encrypt(*args); });
    } else {
      cmd->callback([args] { Decrypt(*args); });
    }
  }
}

}  // namespace vemo_cli
